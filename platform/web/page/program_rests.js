// How the sleeping program is woken: each rest resumes it once, in a zero-length turn of its own
// (after the input waiting) or at once inside an input's handler.
'use strict';

class ProgramRests {
  // `postTurn()` asks the browser for a turn of its own, in which it calls turn().
  constructor(postTurn) {
    this.postTurn = postTurn;
    // Each turn asked for runs once, in order: a stale resume asked for late (an animation
    // frame's, after a touch resumed the program in its handler) never takes the next rest's place.
    this.turns = [];
    this.wake = null; // resumes the resting program in a turn of its own
    this.wakeHere = null; // resumes it in this turn
  }
  soon(f) {
    this.turns.push(f);
    this.postTurn();
  }
  turn() {
    const f = this.turns.shift();
    if (f) f();
  }
  wakeSoon() {
    if (this.wake) this.wake();
  }
  wakeNow() {
    if (this.wakeHere) this.wakeHere();
  }
  // Resumes the resting program once: by a wake, or when what `arm` starts calls back (`arm`
  // returns what cancels it, if anything).
  restUntil(wakeUp, arm) {
    let done = false;
    let cancel = null;
    const resume = () => {
      if (done) return;
      done = true;
      this.wake = this.wakeHere = null;
      if (cancel) cancel();
      wakeUp();
    };
    this.wake = () => this.soon(resume);
    this.wakeHere = resume;
    cancel = arm(resume);
  }
}

if (typeof module === 'object') module.exports = { ProgramRests }; // for its tests
