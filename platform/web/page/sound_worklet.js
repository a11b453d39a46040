// The sound's last step: plays rendered samples by frame number, silence where none were given.
'use strict';

// Chunks of samples, each from its first frame on, kept until the clock passes them. A chunk
// given later wins where two overlap: sound rendered again after the plan changed.
class FramePlayer {
  constructor() {
    this.chunks = [];
  }
  add(first, samples) {
    this.chunks.push({ first, samples });
  }
  // Fills `out` with frames `first` on.
  fill(out, first) {
    out.fill(0);
    const end = first + out.length;
    let kept = 0;
    for (const c of this.chunks) {
      if (c.first + c.samples.length <= first) continue; // played: dropped
      this.chunks[kept++] = c;
      if (c.first >= end) continue;
      const from = Math.max(first, c.first);
      const to = Math.min(end, c.first + c.samples.length);
      out.set(c.samples.subarray(from - c.first, to - c.first), from - first);
    }
    this.chunks.length = kept;
  }
}

// For tests: what was played, in batches, posted back with its first frame.
class Capture {
  constructor(port) {
    this.port = port;
    this.first = -1;
    this.parts = [];
    this.length = 0;
  }
  add(samples, first) {
    if (this.first < 0 || this.first + this.length !== first) this.flush(), (this.first = first);
    this.parts.push(samples.slice());
    this.length += samples.length;
    if (this.length >= 4096) this.flush();
  }
  flush() {
    if (this.length) {
      const all = new Float32Array(this.length);
      let at = 0;
      for (const p of this.parts) all.set(p, at), (at += p.length);
      this.port.postMessage({ captured: all, first: this.first });
    }
    this.parts = [];
    this.length = 0;
    this.first = -1;
  }
}

if (typeof registerProcessor === 'function') {
  class IronFuryOutput extends AudioWorkletProcessor {
    constructor() {
      super();
      this.player = new FramePlayer();
      this.capture = null;
      this.port.onmessage = (e) => {
        const m = e.data;
        if (m.samples) this.player.add(m.first, m.samples);
        else if (m.capture !== undefined) this.capture = m.capture ? new Capture(this.port) : null;
        else if (m.flush && this.capture) this.capture.flush();
      };
    }
    process(inputs, outputs) {
      const channels = outputs[0];
      this.player.fill(channels[0], currentFrame);
      for (let i = 1; i < channels.length; i++) channels[i].set(channels[0]);
      if (this.capture) this.capture.add(channels[0], currentFrame);
      return true;
    }
  }
  registerProcessor('ironfury-output', IronFuryOutput);
} else if (typeof self !== 'undefined') {
  // Loaded as a page script: the player for browsers without audio worklets.
  self.IronFuryFramePlayer = FramePlayer;
}
if (typeof module === 'object') module.exports = { FramePlayer }; // for its tests
