// The page's glue: the canvas, the keys, the pads, the start cover, Web Audio, and how the game ended.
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
  const hint = document.getElementById('hint');
  const context2d = canvas.getContext('2d', { alpha: false });
  const texts = italian
    ? {
        start: 'Fai clic o premi Spazio o Invio per iniziare',
        over: 'Fine del gioco: ricarica la pagina per giocare ancora',
        full: 'Schermo intero',
        loading: 'Caricamento del gioco\u2026',
        noWasm: 'Questo browser non esegue WebAssembly: apri la pagina con un browser recente.',
        fromDisk: 'La pagina è aperta dal disco: servi la cartella con un server web (per esempio ./play web) e apri il suo indirizzo.',
        loadFailed: 'Il gioco non si è caricato: ricarica la pagina per riprovare.',
        hint: 'Menu: 8 2 sposta, 4 6 cambia, 5 sceglie \u00b7 Partita: a s q w contro 4 6 8 2 \u00b7 Esc esce \u00b7 Alt+Invio schermo intero',
        touchHint: 'Menu: frecce e Calcio \u00b7 Esc esce dalla partita',
        moves: [['Pugno', 2], ['Calcio', 0]],
      }
    : {
        start: 'Click or press Space or Enter to start',
        over: 'Game over: reload to play again',
        full: 'Full screen',
        loading: 'Loading the game\u2026',
        noWasm: 'This browser cannot run WebAssembly: open the page in a recent browser.',
        fromDisk: 'The page was opened from disk: serve its folder with a web server (for example ./play web) and open its address.',
        loadFailed: 'The game did not load: reload the page to try again.',
        hint: 'Menu: 8 2 move, 4 6 change, 5 chooses \u00b7 Match: a s q z w x against 4 6 8 / 2 0 \u00b7 Esc leaves \u00b7 Alt+Enter full screen',
        touchHint: 'Menu: arrows and Kick \u00b7 Esc leaves the match',
        moves: [['Punch', 2], ['High punch', 3], ['Kick', 0], ['Low kick', 1]],
      };
  cover.querySelector('.start').textContent = texts.start;
  fullButton.textContent = texts.full;
  hint.textContent = texts.hint;
  document.documentElement.lang = italian ? 'it' : 'en';

  let host = 0; // the program's WebHost, once bound
  let keyText = 0; // 128 bytes of the program's memory for a key's two names
  let running = false;
  let wanted = false; // the player asked to start
  let runtimeReady = false;
  let size = { width: 0, height: 0 };

  // Zero-length turns: a message to ourselves runs after pending input, unlike a clamped timer.
  const channel = new MessageChannel();
  const rests = new ProgramRests(() => channel.port2.postMessage(0));
  channel.port1.onmessage = () => rests.turn();
  // The browser's timers count whole milliseconds (a fraction asked for is dropped) and fire a
  // little after them; how little is learnt from each one. A rest asks for the whole number that
  // lands at its end or a little after, and spins in the same turn only what it woke early, never
  // more than this: spinning costs a busy page more than waking a fraction of a millisecond late.
  const kLongestSpinMs = 0.3;
  const timerLate = {
    ms: 0.25,
    learn(asked, startedAt, firedAt) {
      const late = firedAt - startedAt - asked;
      if (late >= 0 && late < 4) this.ms += (late - this.ms) / 8;
    },
    // The whole milliseconds to ask for so that a timer fires nearest `left` from now.
    delayFor(left) {
      const whole = Math.floor(left - this.ms);
      return left - (whole + this.ms) > kLongestSpinMs ? whole + 1 : Math.max(whole, 0);
    },
  };
  // Timed rests: a delayed task where the browser offers one, as a timer nested in timers is not
  // held back to 4 ms; plain timers elsewhere.
  const later =
    self.scheduler && typeof self.scheduler.postTask === 'function'
      ? (f, ms) => {
          const controller = new AbortController();
          self.scheduler.postTask(f, { delay: ms, signal: controller.signal }).catch(() => {});
          return () => controller.abort();
        }
      : (f, ms) => {
          const timer = setTimeout(f, ms);
          return () => clearTimeout(timer);
        };

  const kAudioRestAfterMs = 2000;
  const kAudioWarmSeconds = 0.2;
  const audio = {
    context: null,
    node: null,
    ready: false,
    settled: false, // ready, or known to be silent: the game may start
    player: null, // without worklets: frames played from a script processor
    rate() {
      return this.ready ? this.context.sampleRate : 0;
    },
    // The frame the audio asks for next at the latest: its clock moves in steps of its buffer,
    // which is rendered a step ahead of the clock.
    position() {
      return this.ready ? Math.round((this.context.currentTime + (this.context.baseLatency || 0)) * this.context.sampleRate) : 0;
    },
    play(samples, first) {
      this.keepAwake();
      if (test) test.played(samples, first);
      if (this.player) this.player.add(first, samples);
      else if (this.node) this.node.port.postMessage({ samples, first }, [samples.buffer]);
    },
    // Audio costs the processor even when silent: it rests after a while with nothing to play, and
    // its clock with it; the program's feeder finds the clock again when it runs on.
    idle: 0,
    lastPlay: 0,
    keepAwake() {
      this.lastPlay = performance.now();
      if (this.context.state === 'suspended') this.context.resume().catch(() => {});
      if (this.idle) return;
      const rest = () => {
        const left = this.lastPlay + kAudioRestAfterMs - performance.now();
        if (left > 0) return (this.idle = setTimeout(rest, left));
        this.idle = 0;
        if (this.ready) this.context.suspend().catch(() => {});
      };
      this.idle = setTimeout(rest, kAudioRestAfterMs);
    },
    // Made inside the player's gesture, so the browser lets it sound.
    // The game starts once its sound can be heard, so the siren sounds whole from its first tone;
    // a browser that never says leaves it silent after a while.
    settle() {
      if (this.settled) return;
      this.settled = true;
      // After the page has painted without its cover, so that work does not hold up the first tones.
      requestAnimationFrame(() => setTimeout(run, 0));
    },
    start() {
      const Context = window.AudioContext || window.webkitAudioContext;
      setTimeout(() => this.settle(), 2000);
      if (!Context) return this.settle();
      try {
        this.context = new Context({ latencyHint: 'interactive' });
      } catch (e) {
        console.warn('Iron Fury plays silent: ' + e.message);
        return this.settle();
      }
      const ready = (node) => {
        node.connect(this.context.destination);
        this.ready = true;
        rests.wakeSoon();
        // Its clock runs a moment after the context is made, and in uneven steps at first: sound
        // given before it runs evenly loses its first tones.
        const running = () => (this.context.currentTime > kAudioWarmSeconds ? this.settle() : setTimeout(running, 5));
        running();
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
          // `listen`: the page's tests hear the sound from its very start.
          if (testing && params.has('listen')) this.node.port.postMessage({ capture: true });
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

  // The canvas always holds the element's real device pixels; the program letterboxes into them.
  function resize(width, height) {
    if (width <= 0 || height <= 0 || (width === size.width && height === size.height)) return;
    size = { width, height };
    // Setting the size clears the canvas: the old picture, stretched, stands until the new one.
    let old = null;
    if (canvas.width > 0 && canvas.height > 0 && host) {
      old = document.createElement('canvas');
      old.width = canvas.width;
      old.height = canvas.height;
      old.getContext('2d').drawImage(canvas, 0, 0);
    }
    canvas.width = width;
    canvas.height = height;
    if (old) {
      context2d.imageSmoothingEnabled = false;
      context2d.drawImage(old, 0, 0, width, height);
    }
    if (host) {
      Module._ironfury_resized(host, width, height);
      rests.wakeSoon();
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
    const leaving = !!document.fullscreenElement;
    const request = leaving ? document.exitFullscreen() : stage.requestFullscreen();
    if (request) {
      request
        .then(() => {
          // In full screen Esc is the game's, where the browser lets a page have it.
          if (!leaving && navigator.keyboard && navigator.keyboard.lock) navigator.keyboard.lock(['Escape']).catch(() => {});
        })
        .catch((e) => console.warn('Iron Fury: full screen refused: ' + e.message));
    }
    canvas.focus();
  }
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement && navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
  });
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
        // The key that starts the game is not a key of the game; the others reach the links.
        if (!wanted && !ended && (e.key === ' ' || e.key === 'Enter') && !(e.target.closest && e.target.closest('a'))) {
          e.preventDefault();
          start();
        }
        return;
      }
      showPads(false);
      const focus = document.activeElement;
      if (e.isComposing || (focus && focus !== canvas && focus !== document.body)) return;
      Module.stringToUTF8(e.key, keyText, 64);
      Module.stringToUTF8(e.code, keyText + 64, 64);
      const result = Module._ironfury_key_down(host, keyText, keyText + 64, modifiers(e));
      if (result & 1) e.preventDefault();
      if (result & 2) toggleFullscreen();
      if (test) test.keys.push(e.timeStamp);
      rests.wakeSoon();
    },
    true
  );
  cover.addEventListener('click', (e) => {
    if (e.target.closest('a')) return;
    start();
  });

  function start() {
    if (wanted || ended) return;
    wanted = true;
    audio.start();
    cover.hidden = true;
    canvas.focus();
    if (!runtimeReady) say(texts.loading, 'loading');
    else if (!audio.settled) statusLine.hidden = true;
    run();
  }

  function run() {
    if (!wanted || !runtimeReady || !audio.settled || running) return;
    keyText = Module._malloc(128);
    running = true;
    statusLine.hidden = true;
    Module.callMain([]);
    if (padsAnnounced) pollPads();
  }

  // One line over the picture: loading, or why the game cannot go on.
  function say(text, kind) {
    statusLine.textContent = text;
    statusLine.className = kind;
    statusLine.hidden = false;
  }
  function cannotRun(text) {
    ended = true;
    running = false;
    cover.hidden = true;
    say(text, 'failed');
  }

  // The on-screen pads, built for the edition: a fighter's directions, moves and Esc at each side.
  const kDirections = [['\u25b2', 11], ['\u25c0', 13], ['\u25b6', 14], ['\u25bc', 12]];
  for (const side of document.querySelectorAll('.pad')) {
    const group = (name, buttons) => {
      const g = document.createElement('div');
      g.className = name;
      for (const [label, button] of buttons) {
        const b = document.createElement('button');
        b.type = 'button';
        b.tabIndex = -1;
        b.textContent = label;
        b.dataset.button = button;
        g.appendChild(b);
      }
      side.appendChild(g);
      return g;
    };
    group('dpad', kDirections);
    group('moves', texts.moves);
    group('esc', [['Esc', 6]]).firstChild.className = 'esc';
  }
  const padsShown = () => document.body.classList.contains('touch');
  function showPads(on) {
    if (on === padsShown()) return;
    document.body.classList.toggle('touch', on);
    hint.textContent = on ? texts.touchHint : texts.hint;
  }
  // Each finger holds the button it is on, sliding from one to the next.
  const fingers = new Map(); // touch identifier -> button element
  function hold(button, down) {
    if (!button) return false;
    button.classList.toggle('held', down);
    if (!running) return false;
    Module._ironfury_touch_button(host, Number(button.closest('.pad').dataset.pad), Number(button.dataset.button), down ? 1 : 0);
    return true;
  }
  function touched(e) {
    e.preventDefault();
    showPads(true);
    if (test && e.type === 'touchstart') test.keys.push(e.timeStamp);
    let changed = false;
    for (const t of e.changedTouches) {
      const over = e.type === 'touchend' || e.type === 'touchcancel' ? null : document.elementFromPoint(t.clientX, t.clientY);
      const button = over && over.closest('.pad button');
      const before = fingers.get(t.identifier) || null;
      if (button === before) continue;
      changed = hold(before, false) || changed;
      if (button) fingers.set(t.identifier, button);
      else fingers.delete(t.identifier);
      changed = hold(button, true) || changed;
    }
    // While a touch is handled the browser holds tasks back until after its next frame, a whole
    // refresh late: what a touch changes is drawn in its own handler, in time for that frame.
    if (changed) rests.wakeNow();
  }
  for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel']) {
    for (const side of document.querySelectorAll('.pad')) side.addEventListener(type, touched, { passive: false });
  }
  // A touch on the picture shows the pads too, and on the start cover starts the game as a click.
  canvas.addEventListener('touchstart', () => showPads(true), { passive: true });
  cover.addEventListener('touchstart', () => showPads(true), { passive: true });
  if (window.matchMedia && matchMedia('(pointer: coarse)').matches && !matchMedia('(any-pointer: fine)').matches) showPads(true);

  // Gamepads: the browser tells of none of their presses, so they are looked at every frame while
  // one is connected. Only those in the browser's standard layout, whose buttons have known places.
  const pads = new Map(); // index -> { buttons, axes }
  let padsPolling = false;
  function pollPads() {
    if (padsPolling || !running || !navigator.getGamepads) return;
    padsPolling = true;
    const step = () => {
      if (!running) return (padsPolling = false);
      const seen = new Set();
      let changed = false;
      for (const pad of navigator.getGamepads()) {
        if (!pad || !pad.connected || pad.mapping !== 'standard') continue;
        seen.add(pad.index);
        let known = pads.get(pad.index);
        if (!known) {
          known = { buttons: [], axes: [] };
          pads.set(pad.index, known);
          Module.stringToUTF8(String(pad.id).slice(0, 60), keyText, 64);
          Module._ironfury_pad_connected(host, pad.index, keyText);
        }
        pad.buttons.forEach((b, i) => {
          const down = typeof b === 'object' ? b.pressed : b > 0.5;
          if (down === !!known.buttons[i]) return;
          known.buttons[i] = down;
          Module._ironfury_pad_button(host, pad.index, i, down ? 1 : 0);
          changed = true;
        });
        for (let i = 0; i < Math.min(2, pad.axes.length); i++) {
          if (pad.axes[i] === known.axes[i]) continue;
          known.axes[i] = pad.axes[i];
          Module._ironfury_pad_axis(host, pad.index, i, pad.axes[i]);
          changed = true;
        }
      }
      for (const index of [...pads.keys()]) {
        if (seen.has(index)) continue;
        pads.delete(index);
        Module._ironfury_pad_removed(host, index);
        changed = true;
      }
      if (changed) {
        showPads(false);
        rests.wakeSoon();
      }
      if (pads.size === 0) return (padsPolling = false);
      requestAnimationFrame(step);
    };
    step();
  }
  // Asking for the pads makes the browser look at them for good, a cost even with none: they are
  // asked for only once the browser has told of one (it does at a pad's first press).
  let padsAnnounced = false;
  window.addEventListener('gamepadconnected', () => {
    padsAnnounced = true;
    pollPads();
  });

  let ended = false;
  function finish(text) {
    running = false;
    ended = true;
    audio.stop();
    say(text, '');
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
    // Ends as near `ms` from now as the timers let it, early only by what is spun here.
    sleep(ms, wakeUp) {
      if (!(ms > 0)) return rests.restUntil(wakeUp, (resume) => (rests.soon(resume), null));
      const end = performance.now() + ms;
      rests.restUntil(wakeUp, (resume) => {
        let cancel = null;
        const arm = () => {
          const startedAt = performance.now();
          const asked = timerLate.delayFor(end - startedAt);
          cancel = later(() => due(asked, startedAt), asked);
        };
        const due = (asked, startedAt) => {
          cancel = null;
          const firedAt = performance.now();
          timerLate.learn(asked, startedAt, firedAt);
          if (end - firedAt > kLongestSpinMs) return arm();
          while (performance.now() < end) {
            // spinning
          }
          resume();
        };
        arm();
        return () => cancel && cancel();
      });
    },
    // Until the frame that shows the last present has been painted, or a key.
    paint(wakeUp) {
      rests.restUntil(wakeUp, (resume) => {
        const frame = requestAnimationFrame(() => rests.soon(resume));
        const cancelLater = later(resume, 100); // a hidden page paints nothing
        return () => {
          cancelAnimationFrame(frame);
          cancelLater();
        };
      });
    },
    ended(status) {
      finish(status === 0 ? texts.over : 'Exit status ' + status);
    },
    failed(message) {
      console.error('Iron Fury: ' + message);
      finish(message);
      statusLine.className = 'failed';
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
          // The first few tell whether they showed a picture at all (the canvas is readied blank).
          if (this.presents.length < 4) entry.blank = !this.picture().some((v) => v !== 0);
          this.presents.push(entry);
          if (this.recorded) this.recorded.push(this.picture());
          // The frame that paints the canvas: its callbacks run after the picture was put there.
          requestAnimationFrame(() => (entry.shownAt = performance.now()));
        },
        // Where each chunk given to the audio first sounds, and when the output plays that frame.
        plays: [],
        played(samples, first) {
          const at = samples.findIndex((v) => v !== 0);
          const stamp = audio.context.getOutputTimestamp ? audio.context.getOutputTimestamp() : null;
          // Audio waking from rest tells a stale time until it runs.
          if (at < 0 || !stamp || !(stamp.performanceTime > 0) || audio.context.state !== 'running') return;
          const frame = first + at;
          const heardAt = stamp.performanceTime + (frame / audio.context.sampleRate - stamp.contextTime) * 1000;
          this.plays.push({ givenAt: performance.now(), frame, heardAt });
        },
        running: () => running,
        picture: () => (host ? Module.HEAPU8.slice(Module._ironfury_test_shown(host), Module._ironfury_test_shown(host) + 640 * 200) : null),
        presentCount: () => (host ? Module._ironfury_test_presents(host) : 0),
        tone: (divisor, periods) => Module._ironfury_test_tone(host, divisor, periods),
        fail: () => (Module._ironfury_test_fail(host), rests.wakeSoon()),
        capture(on) {
          if (audio.node) audio.node.port.postMessage(on ? { capture: true } : { flush: true });
        },
        // The rate the audio really runs at, whatever the program was told.
        audioRate: () => (audio.context ? audio.context.sampleRate : 0),
        audioState: () => audio.context && audio.context.state,
        audioLatencies: () => audio.context && { base: audio.context.baseLatency * 1000, output: audio.context.outputLatency * 1000 },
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
    onAbort() {
      if (!running) cannotRun(texts.loadFailed);
    },
    print: (text) => console.log(text),
    printErr: (text) => console.error(text),
  };

  // The program itself, where it can run: what stops it is said on the page.
  if (location.protocol === 'file:') {
    cannotRun(texts.fromDisk);
  } else if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    cannotRun(texts.noWasm);
  } else {
    const program = document.createElement('script');
    program.src = 'ironfury.js';
    program.onerror = () => cannotRun(texts.loadFailed);
    // The program's own download failing ends in a promise nobody waits on.
    window.addEventListener('unhandledrejection', () => runtimeReady || cannotRun(texts.loadFailed));
    document.body.appendChild(program);
    // Kept for a visit without a network; the page's tests keep it out unless they ask for it.
    if ('serviceWorker' in navigator && (!testing || params.has('offline'))) {
      navigator.serviceWorker.register('service_worker.js').catch((e) => console.warn('Iron Fury: not kept for offline play: ' + e.message));
    }
  }
})();
