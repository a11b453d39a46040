// The page's glue: the canvas, the keys, the start cover, Web Audio, and how the game ended.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const italian = params.get('edition') === 'it';
  const testing = params.has('test');
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('screen');
  const cover = document.getElementById('cover');
  const statusLine = document.getElementById('status');
  const fullButton = document.getElementById('full');
  const context2d = canvas.getContext('2d', { alpha: false });
  const texts = italian
    ? { start: 'Fai clic o premi un tasto per iniziare', over: 'Fine del gioco: ricarica la pagina per giocare ancora' }
    : { start: 'Click or press a key to start', over: 'Game over: reload to play again' };
  cover.querySelector('.start').textContent = texts.start;
  document.documentElement.lang = italian ? 'it' : 'en';

  let host = 0; // the program's WebHost, once bound
  let keyText = 0; // 128 bytes of the program's memory for a key's two names
  let running = false;
  let wanted = false; // the player asked to start
  let runtimeReady = false;
  let size = { width: 0, height: 0 };

  // Zero-length turns: a message to ourselves runs after pending input, unlike a clamped timer.
  const channel = new MessageChannel();
  let turn = null;
  channel.port1.onmessage = () => {
    const f = turn;
    turn = null;
    if (f) f();
  };
  const soon = (f) => {
    turn = f;
    channel.port2.postMessage(0);
  };
  let wake = null; // resumes a sleeping program at once

  const audio = {
    context: null,
    node: null,
    ready: false,
    player: null, // without worklets: frames played from a script processor
    rate() {
      return this.ready ? this.context.sampleRate : 0;
    },
    position() {
      return this.ready ? Math.round(this.context.currentTime * this.context.sampleRate) : 0;
    },
    play(samples, first) {
      this.keepAwake();
      if (this.player) this.player.add(first, samples);
      else if (this.node) this.node.port.postMessage({ samples, first }, [samples.buffer]);
    },
    // Audio costs the processor even when silent: it rests after a while with nothing to play, and
    // its clock with it; the program's feeder finds the clock again when it runs on.
    idle: 0,
    keepAwake() {
      clearTimeout(this.idle);
      if (this.context.state === 'suspended') this.context.resume().catch(() => {});
      this.idle = setTimeout(() => this.ready && this.context.suspend().catch(() => {}), 2000);
    },
    // Made inside the player's gesture, so the browser lets it sound.
    start() {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;
      try {
        this.context = new Context({ latencyHint: 'interactive' });
      } catch (e) {
        console.warn('Iron Fury plays silent: ' + e.message);
        return;
      }
      const ready = (node) => {
        node.connect(this.context.destination);
        this.ready = true;
        wakeSoon();
      };
      const fallback = () => {
        const node = this.context.createScriptProcessor(1024, 0, 1);
        this.player = new self.IronFuryFramePlayer();
        let frame = -1;
        node.onaudioprocess = (e) => {
          const out = e.outputBuffer.getChannelData(0);
          if (frame < 0) frame = Math.round(e.playbackTime * this.context.sampleRate);
          this.player.fill(out, frame);
          frame += out.length;
        };
        ready(node);
      };
      this.context.resume().catch(() => {});
      if (!this.context.audioWorklet) return fallback();
      this.context.audioWorklet
        .addModule('sound_worklet.js')
        .then(() => {
          this.node = new AudioWorkletNode(this.context, 'ironfury-output', {
            numberOfInputs: 0,
            numberOfOutputs: 1,
            outputChannelCount: [1],
          });
          if (testing) this.node.port.onmessage = (e) => test && e.data.captured && test.sound.push(e.data);
          ready(this.node);
        })
        .catch((e) => {
          console.warn('Iron Fury: no audio worklet (' + e.message + '), using a script processor');
          fallback();
        });
    },
    stop() {
      if (this.context) this.context.close().catch(() => {});
      this.ready = false;
    },
  };

  function wakeSoon() {
    if (wake) wake();
  }

  // The canvas always holds the element's real device pixels; the program letterboxes into them.
  function resize(width, height) {
    if (width <= 0 || height <= 0 || (width === size.width && height === size.height)) return;
    size = { width, height };
    canvas.width = width;
    canvas.height = height;
    if (host) {
      Module._ironfury_resized(host, width, height);
      wakeSoon();
    }
  }
  const observer = new ResizeObserver((entries) => {
    const e = entries[entries.length - 1];
    const r = e.contentRect;
    const width = Math.round(r.width * devicePixelRatio);
    const height = Math.round(r.height * devicePixelRatio);
    const exact = e.devicePixelContentBoxSize && e.devicePixelContentBoxSize[0];
    // The exact device-pixel box where the browser knows it; an emulated pixel ratio leaves it at
    // one pixel a CSS pixel, so trust it only where the two agree but for rounding.
    if (exact && Math.abs(exact.inlineSize - width) <= 1 && Math.abs(exact.blockSize - height) <= 1) {
      resize(exact.inlineSize, exact.blockSize);
    } else {
      resize(width, height);
    }
  });
  try {
    observer.observe(canvas, { box: 'device-pixel-content-box' });
  } catch (e) {
    observer.observe(canvas);
  }

  function toggleFullscreen() {
    const request = document.fullscreenElement ? document.exitFullscreen() : stage.requestFullscreen();
    if (request) request.catch((e) => console.warn('Iron Fury: full screen refused: ' + e.message));
    canvas.focus();
  }
  fullButton.addEventListener('click', (e) => {
    e.stopPropagation();
    toggleFullscreen();
  });

  const modifiers = (e) =>
    (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) | (e.metaKey ? 8 : 0) | (e.repeat ? 16 : 0);

  window.addEventListener(
    'keydown',
    (e) => {
      if (!running) {
        // The key that starts the game is not a key of the game.
        if (!wanted && !ended) {
          e.preventDefault();
          start();
        }
        return;
      }
      const focus = document.activeElement;
      if (e.isComposing || (focus && focus !== canvas && focus !== document.body)) return;
      Module.stringToUTF8(e.key, keyText, 64);
      Module.stringToUTF8(e.code, keyText + 64, 64);
      const result = Module._ironfury_key_down(host, keyText, keyText + 64, modifiers(e));
      if (result & 1) e.preventDefault();
      if (result & 2) toggleFullscreen();
      if (test) test.keys.push(e.timeStamp);
      wakeSoon();
    },
    true
  );
  cover.addEventListener('click', (e) => {
    if (e.target.closest('a')) return;
    start();
  });

  function start() {
    if (wanted) return;
    wanted = true;
    audio.start();
    cover.hidden = true;
    canvas.focus();
    run();
  }

  function run() {
    if (!wanted || !runtimeReady || running) return;
    keyText = Module._malloc(128);
    running = true;
    Module.callMain([]);
  }

  let ended = false;
  function finish(text) {
    running = false;
    ended = true;
    audio.stop();
    statusLine.textContent = text;
    statusLine.hidden = false;
  }

  // The display's refresh period, measured while the cover waits.
  const page = {
    edition: italian ? 'it' : 'en',
    refreshMs: 1000 / 60,
    audio,
    bind(hostPointer, title) {
      host = hostPointer;
      document.title = title.trim() || document.title;
      if (size.width > 0) Module._ironfury_resized(host, size.width, size.height);
    },
    present(pixels, width, height, x, y, w, h) {
      if (width !== canvas.width || height !== canvas.height) return;
      context2d.putImageData(new ImageData(pixels, width, height), 0, 0, x, y, w, h);
      if (test) test.presented(performance.now());
    },
    sleep(ms, wakeUp) {
      let done = false;
      let timer = 0;
      const resume = () => {
        if (done) return;
        done = true;
        wake = null;
        clearTimeout(timer);
        wakeUp();
      };
      wake = () => soon(resume);
      if (ms >= 1) timer = setTimeout(resume, ms);
      else soon(resume);
    },
    ended(status) {
      finish(status === 0 ? texts.over : 'Exit status ' + status);
    },
    failed(message) {
      console.error('Iron Fury: ' + message);
      finish(message);
      statusLine.classList.add('failed');
    },
  };

  (function measureRefresh() {
    const times = [];
    const step = (t) => {
      times.push(t);
      if (times.length < 12) return requestAnimationFrame(step);
      const gaps = times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
      const median = gaps[gaps.length >> 1];
      if (median > 4 && median < 50) page.refreshMs = median;
    };
    requestAnimationFrame(step);
  })();

  // Hooks for the page's tests (?test): the picture last presented, key and present times, sound.
  const test = testing
    ? {
        keys: [],
        presents: [],
        sound: [],
        // Every picture presented while recording, for a sequence too quick to catch by looking.
        recorded: null,
        record: (on) => (test.recorded = on ? [] : null),
        presented(at) {
          const entry = { at, count: Module._ironfury_test_presents(host), shownAt: 0 };
          this.presents.push(entry);
          if (this.recorded) this.recorded.push(this.picture());
          // The frame that paints the canvas: its callbacks run after the picture was put there.
          requestAnimationFrame(() => (entry.shownAt = performance.now()));
        },
        running: () => running,
        picture: () => (host ? Module.HEAPU8.slice(Module._ironfury_test_shown(host), Module._ironfury_test_shown(host) + 640 * 200) : null),
        presentCount: () => (host ? Module._ironfury_test_presents(host) : 0),
        tone: (divisor, periods) => Module._ironfury_test_tone(host, divisor, periods),
        fail: () => (Module._ironfury_test_fail(host), wakeSoon()),
        capture(on) {
          if (audio.node) audio.node.port.postMessage(on ? { capture: true } : { flush: true });
        },
        // The rate the audio really runs at, whatever the program was told.
        audioRate: () => (audio.context ? audio.context.sampleRate : 0),
        audioState: () => audio.context && audio.context.state,
      }
    : null;
  if (test) window.ironfuryTest = test;

  window.Module = {
    noInitialRun: true,
    ironfury: page,
    onRuntimeInitialized() {
      runtimeReady = true;
      run();
    },
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
  };
})();
