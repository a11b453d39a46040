// How the page wakes the resting program, on a browser of turns and frames played by hand.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const { ProgramRests } = require('../../platform/web/page/program_rests.js');

// A browser with its turns and animation frames in queues that the test runs when it says.
function browser() {
  const b = { posted: 0, frames: new Map(), nextFrame: 1 };
  b.rests = new ProgramRests(() => b.posted++);
  b.runTurns = () => {
    while (b.posted > 0) {
      b.posted--;
      b.rests.turn();
    }
  };
  b.requestFrame = (f) => {
    b.frames.set(b.nextFrame, f);
    return b.nextFrame++;
  };
  b.runFrame = () => {
    const due = [...b.frames.values()];
    b.frames.clear();
    for (const f of due) f();
  };
  // The program's two rests: until its picture is painted, and a zero-length one.
  b.paint = (wakeUp, cancelFrame = true) =>
    b.rests.restUntil(wakeUp, (resume) => {
      const frame = b.requestFrame(() => b.rests.soon(resume));
      return cancelFrame ? () => b.frames.delete(frame) : null;
    });
  b.sleep0 = (wakeUp) => b.rests.restUntil(wakeUp, (resume) => (b.rests.soon(resume), null));
  return b;
}

test('a rest resumes the program once, whichever of its wakes comes first or however many come', () => {
  const cases = [
    ['the frame', (b) => b.runFrame()],
    ['a key', (b) => b.rests.wakeSoon()],
    ['a touch, at once', (b) => b.rests.wakeNow()],
    ['a key, a touch and the frame', (b) => (b.rests.wakeSoon(), b.rests.wakeNow(), b.runFrame())],
  ];
  for (const [name, wakes] of cases) {
    const b = browser();
    let resumed = 0;
    b.paint(() => resumed++);
    wakes(b);
    b.runTurns();
    b.runFrame();
    b.runTurns();
    assert.equal(resumed, 1, name);
  }
});

// A touch resumes the program in its handler; the program rests again at once (a zero-length
// rest), and the browser then runs the frame it held the turns back for, then the turns.
test("a touch's resume leaves the next rest to wake on its own", () => {
  for (const cancelFrame of [true, false]) {
    const b = browser();
    const woken = [];
    b.paint(() => {
      woken.push('painted');
      b.sleep0(() => woken.push('slept'));
    }, cancelFrame);
    b.rests.wakeNow();
    b.runFrame(); // the frame the paint asked for, before the held turns
    b.runTurns();
    assert.deepEqual(woken, ['painted', 'slept'], cancelFrame ? 'the paint cancels its frame' : 'a stale resume still asked for');
  }
});
