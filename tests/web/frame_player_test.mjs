// The sound's last step on its own: frames played by number, the later of two overlapping chunks winning.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';

const require = createRequire(import.meta.url);
const { FramePlayer } = require('../../platform/web/page/sound_worklet.js');

const chunk = (value, length) => new Float32Array(length).fill(value);

function played(player, from, length) {
  const out = new Float32Array(length);
  player.fill(out, from);
  return Array.from(out);
}

test('plays each frame from the chunk given last that holds it, silence where none does', () => {
  const p = new FramePlayer();
  p.add(0, chunk(1, 8)); // rendered ahead
  p.add(12, chunk(2, 4)); // the next chunk
  p.add(2, chunk(3, 3)); // rendered again: a record queued since
  assert.deepEqual(played(p, 0, 4), [1, 1, 3, 3]);
  assert.deepEqual(played(p, 4, 12), [3, 1, 1, 1, 0, 0, 0, 0, 2, 2, 2, 2]);
  assert.deepEqual(played(p, 16, 4), [0, 0, 0, 0]);
  assert.equal(p.chunks.length, 0, 'chunks the clock passed are kept');
});
