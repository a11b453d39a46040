// The browser build in the system Chromium: its pictures against the headless host's, a whole match, Quit, sound.
import assert from 'node:assert/strict';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  browserKey,
  firstDifference,
  headlessPictures,
  kHeight,
  kWidth,
  launchBrowser,
  pictureHash,
  settings,
  sleep,
  startServer,
} from './support.mjs';

// The standard 16-colour palette, written out here as the oracle for the canvas.
const kPalette = [
  [0x00, 0x00, 0x00], [0x00, 0x00, 0xaa], [0x00, 0xaa, 0x00], [0x00, 0xaa, 0xaa],
  [0xaa, 0x00, 0x00], [0xaa, 0x00, 0xaa], [0xaa, 0x55, 0x00], [0xaa, 0xaa, 0xaa],
  [0x55, 0x55, 0x55], [0x55, 0x55, 0xff], [0x55, 0xff, 0x55], [0x55, 0xff, 0xff],
  [0xff, 0x55, 0x55], [0xff, 0x55, 0xff], [0xff, 0xff, 0x55], [0xff, 0xff, 0xff],
];
// A 1600 x 1200 picture (the key hint's bar under it) at two device pixels per pixel: 3200 x 2400
// canvas pixels, five across and twelve down for each picture pixel, whole factors at 4:3.
const kViewport = { width: 1600, height: 1200 + 32, deviceScaleFactor: 2 };
const kFactorX = 5;
const kFactorY = 12;

const { site, replay, chromium } = settings();
let server;
let chrome;

before(async () => {
  server = await startServer(site);
  chrome = await launchBrowser(chromium);
});
after(async () => {
  if (chrome) await chrome.close();
  if (server) await server.stop();
});

// Opens the page for `edition` in a browser context of its own, so cases run side by side, and
// starts the game with the cover's key; returns the page and the moment (Date.now()) it started.
// `query` adds to the page's address (`&listen`: what the worklet plays is captured from its start).
async function openGame(edition, query = '') {
  const context = await chrome.browser.createBrowserContext();
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  await page.setViewport(kViewport);
  await page.evaluateOnNewDocument(`window.pictureHash = ${pictureHash.toString()}`);
  await page.goto(`${server.url}?test&edition=${edition}${query}`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.Module && window.Module.calledRun);
  const started = Date.now();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.ironfuryTest.presentCount() > 0, { timeout: 5000 });
  return { page, started, problems, close: () => context.close() };
}

// Types [seconds, key name] pairs at their times after `started`.
async function typeKeys(page, started, keys) {
  for (const [t, name] of keys) {
    await sleep(started + t * 1000 - Date.now());
    await page.keyboard.press(browserKey(name));
  }
}

// The picture the page last presented, without looking at the canvas.
async function presentedPicture(page) {
  const text = await page.evaluate(() => {
    let s = '';
    for (const v of window.ironfuryTest.picture()) s += String.fromCharCode(v);
    return btoa(s);
  });
  return Uint8Array.from(Buffer.from(text, 'base64'));
}

// The picture last put on the canvas, after checking that every canvas pixel shows it.
async function shownPicture(page) {
  const r = await page.evaluate(
    (palette, fx, fy) => {
      const picture = window.ironfuryTest.picture();
      const canvas = document.getElementById('screen');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let wrong = 0;
      let first = null;
      for (let y = 0; y < canvas.height; y++) {
        for (let x = 0; x < canvas.width; x++) {
          const c = palette[picture[Math.floor(y / fy) * 640 + Math.floor(x / fx)]];
          const at = (y * canvas.width + x) * 4;
          if (data[at] !== c[0] || data[at + 1] !== c[1] || data[at + 2] !== c[2]) {
            if (!wrong) first = { x, y, canvas: [data[at], data[at + 1], data[at + 2]], picture: c };
            wrong++;
          }
        }
      }
      let text = '';
      for (const v of picture) text += String.fromCharCode(v);
      return { picture: btoa(text), width: canvas.width, height: canvas.height, wrong, first };
    },
    kPalette,
    kFactorX,
    kFactorY
  );
  assert.deepEqual([r.width, r.height], [kWidth * kFactorX, kHeight * kFactorY], 'the canvas holds the element\'s device pixels');
  assert.equal(r.wrong, 0, `canvas pixels that do not show the picture; the first: ${JSON.stringify(r.first)}`);
  return Uint8Array.from(Buffer.from(r.picture, 'base64'));
}

function assertSamePicture(expected, actual, what) {
  const d = firstDifference(expected, actual);
  assert.equal(d, null, `${what}: the page's picture differs from the headless host's, first at ${JSON.stringify(d)}`);
}

// Waits until the page presents `expected`, then checks that the canvas shows it: a screen that
// waits for a key holds its picture, so the check needs no clock. A loaded machine only slows it.
async function awaitPicture(page, expected, what, timeoutMs = 20000, wholeFactors = true) {
  try {
    await page.waitForFunction(
      (h) => window.pictureHash(window.ironfuryTest.picture() || []) === h,
      { timeout: timeoutMs, polling: 50 },
      pictureHash(expected)
    );
  } catch (e) {
    const d = firstDifference(expected, await presentedPicture(page));
    throw new Error(`${what}: the page never showed the headless host's picture; still first different at ${JSON.stringify(d)}`);
  }
  // The canvas's own pixels are checked at the whole factors of the test's viewport only.
  assertSamePicture(expected, wholeFactors ? await shownPicture(page) : await presentedPicture(page), what);
}

// Screenshots for a person to look at, where asked for (IRONFURY_SHOTS).
function shotPath(name) {
  return join(process.env.IRONFURY_SHOTS || tmpdir(), name);
}

// Moments of a run that moves (the logo walk, the result sequence): every picture the headless
// host holds between `from` and `to`, `step` seconds apart, each wait of the game longer than that;
// by each picture's short name, its first moment and the picture.
async function picturesBetween(edition, keys, from, to, step) {
  const times = [];
  for (let t = from; t <= to; t += step) times.push(t);
  const pictures = await headlessPictures(replay, edition, keys, times);
  const index = new Map();
  pictures.forEach((picture, i) => {
    const h = pictureHash(picture);
    if (!index.has(h)) index.set(h, { at: times[i], picture });
  });
  return index;
}

// The moment of `picture` among `pictures` (from picturesBetween), or undefined when it is none of them.
function momentOf(pictures, picture) {
  const found = pictures.get(pictureHash(picture));
  return found && firstDifference(found.picture, picture) === null ? found.at : undefined;
}

const kEditions = [
  // Fighter 1 walks 40 steps right and fighter 2 71 left, to stand 25 apart; a kick there takes 3.
  // The logo's screen stands from before `walkFrom` seconds to after `walkTo`, its walker under way between.
  { edition: 'en', kicksToWin: 17, itemsBelowStart: 7, walkFrom: 5.0, walkTo: 26 },
  { edition: 'it', kicksToWin: 7, itemsBelowStart: 5, walkFrom: 10.5, walkTo: 32 },
];

// The cases but the sound's: all registered before any runs, and `othersEnded` once each is over,
// pass or fail.
let busy = 0;
let othersEndedNow;
const othersEnded = new Promise((resolve) => (othersEndedNow = resolve));
function busyTest(name, body) {
  busy++;
  test(name, async () => {
    try {
      await body();
    } finally {
      if (--busy === 0) othersEndedNow();
    }
  });
}

// Real time in a real browser, but the cases apart from each other: run them side by side.
describe('the browser build', { concurrency: true }, () => {
  for (const e of kEditions) {
    busyTest(`${e.edition}: the title, then the logo walk, as the headless host shows them; the cover key is not typed`, async () => {
      const titleFirst = headlessPictures(replay, e.edition, [], [1.5]);
      const walkFirst = picturesBetween(e.edition, [], e.walkFrom, e.walkTo, 0.03);
      const { page, problems, close } = await openGame(e.edition);
      const [title] = await titleFirst;
      // Had the cover's key reached the game, the siren would have ended and the menu shown, not the logo.
      await awaitPicture(page, title, 'title');
      const walk = await walkFirst;
      const moments = Object.fromEntries([...walk].map(([h, { at }]) => [h, at]));
      // Three pictures of the walk, each later in the walk than the one before: the walker moves on.
      const seen = [];
      while (seen.length < 3) {
        const latest = seen.length ? seen[seen.length - 1] : -1;
        // Found by a short name; the whole picture is compared below.
        await page
          .waitForFunction(
            (moments, latest) => {
              const at = moments[window.pictureHash(window.ironfuryTest.picture())];
              return at !== undefined && at > latest;
            },
            { timeout: 30000, polling: 50 },
            moments,
            latest
          )
          .catch(async () => {
            const now = momentOf(walk, await presentedPicture(page));
            throw new Error(`the walk stopped: headless moments seen ${seen}, the page's picture now at ${now}`);
          });
        const at = momentOf(walk, await shownPicture(page));
        assert.ok(at !== undefined, `the page's picture is none of the headless walk's`);
        seen.push(at);
      }
      assert.ok(seen[0] < seen[1] && seen[1] < seen[2], `the walker moves on: headless moments ${seen}`);
      assert.deepEqual(problems, []);
      await close();
    });

    busyTest(`${e.edition}: the menu, a match after scripted keys, a match played to its result, then Quit`, async () => {
      // At the fastest speed: the speed is not what this case tests, and the result is over soonest.
      const menuKeys = [[0.5, 'Space'], [0.8, '2'], [0.9, '2'], [1.0, '6'], [1.1, '6'], [1.2, '8'], [1.3, '8']];
      const startKeys = [[1.5, '5']];
      const walking = [];
      let t = 2.0;
      for (let i = 0; i < 40; i++, t += 0.01) walking.push([t, 's']);
      for (let i = 0; i < 71; i++, t += 0.01) walking.push([t, '4']);
      const kicks = [];
      t = 3.5;
      for (let i = 0; i < e.kicksToWin; i++, t += 0.1) kicks.push([t, 'w']);
      const lastKick = t - 0.1;
      const keys = [...menuKeys, ...startKeys, ...walking, ...kicks];
      const picturesFirst = headlessPictures(replay, e.edition, keys, [1.4, 1.9, 3.4, lastKick + 1.5]);
      // The headless host shows the result's first picture a millisecond after the last kick.
      const resultFirst = picturesBetween(e.edition, keys, lastKick + 0.002, lastKick + 0.5, 0.002);

      const { page, started, problems, close } = await openGame(e.edition);
      await typeKeys(page, started, menuKeys);
      const [menu, arena, match, menuAgain] = await picturesFirst;
      await awaitPicture(page, menu, 'menu at the fastest speed');
      // Each stage's keys go out once the page shows the screen they are for, as timed for the headless host.
      const at = (keys, from) => keys.map(([k, name]) => [k - from, name]);
      await typeKeys(page, Date.now(), at(startKeys, startKeys[0][0]));
      await awaitPicture(page, arena, 'the match begun');
      await typeKeys(page, Date.now(), at(walking, walking[0][0]));
      await awaitPicture(page, match, 'match after walking');
      await page.evaluate(() => window.ironfuryTest.record(true));
      await typeKeys(page, Date.now(), at(kicks, kicks[0][0]));
      await awaitPicture(page, menuAgain, 'menu after the result');
      const recorded = await page.evaluate(() => window.ironfuryTest.recorded.map((p) => window.pictureHash(p)));
      const result = await resultFirst;
      const found = recorded.findIndex((h) => result.has(h) && h !== pictureHash(menuAgain));
      assert.ok(found >= 0, `none of the ${recorded.length} pictures the page presented after the last kick is one of the result sequence's`);
      const shown = await page.evaluate((i) => {
        let s = '';
        for (const v of window.ironfuryTest.recorded[i]) s += String.fromCharCode(v);
        return btoa(s);
      }, found);
      assert.ok(momentOf(result, Buffer.from(shown, 'base64')) !== undefined,
        'the result picture the page presented differs from the headless host\'s');
      await page.evaluate(() => window.ironfuryTest.record(false));

      const quit = Array.from({ length: e.itemsBelowStart }, () => '2');
      for (const key of [...quit, '5']) await page.keyboard.press(key);
      await page.waitForFunction(() => !window.ironfuryTest.running(), { timeout: 5000 });
      const status = await page.$eval('#status', (s) => ({ text: s.textContent, hidden: s.hidden }));
      const over = e.edition === 'it' ? 'Fine del gioco: ricarica la pagina per giocare ancora' : 'Game over: reload to play again';
      assert.deepEqual(status, { text: over, hidden: false });
      assert.deepEqual(problems, []);
      await close();
    });
  }

  busyTest('the page keeps the game\'s keys from the browser and leaves it its own; Alt+Enter is full screen only', async () => {
    const { page, problems, close } = await openGame('en');
    await page.evaluate(() => {
      window.kept = {};
      window.addEventListener('keydown', (ev) => {
        const alone = ['Control', 'Alt', 'Shift'].includes(ev.key);
        const name = alone ? ev.key : (ev.ctrlKey ? 'Ctrl+' : '') + (ev.altKey ? 'Alt+' : '') + ev.key;
        window.kept[name] = ev.defaultPrevented;
      });
    });
    // The title's siren ends at any key the game gets: its picture stays while none arrives.
    const title = await page.evaluate(() => Array.from(window.ironfuryTest.picture()).join(''));
    const chord = async (modifier, key) => {
      await page.keyboard.down(modifier);
      await page.keyboard.press(key);
      await page.keyboard.up(modifier);
    };
    await chord('Alt', 'Enter');
    await sleep(500);
    assert.equal(await page.evaluate(() => document.fullscreenElement && document.fullscreenElement.id), 'stage');
    assert.equal(await page.evaluate(() => Array.from(window.ironfuryTest.picture()).join('')), title,
      'Alt+Enter reached the game');
    // The browser's own keys first: none reaches the game, so the title stays.
    for (const key of ['F1', 'F3', 'F10', 'F12']) await page.keyboard.press(key);
    for (const key of ['f', 'l', 'd', 'g']) await chord('Control', key);
    await chord('Alt', 'd');
    assert.equal(await page.evaluate(() => Array.from(window.ironfuryTest.picture()).join('')), title,
      'a key left to the browser reached the game');
    // Then the game's, and Tab last, as it takes the focus away.
    for (const key of ['Slash', 'Backspace', 'Escape', 'Shift', 'Tab']) await page.keyboard.press(key);
    assert.deepEqual(await page.evaluate(() => window.kept), {
      // kept from the browser
      'Alt+Enter': true,
      '/': true,
      Backspace: true,
      Escape: true,
      // left to it
      Alt: false,
      F1: false,
      F3: false,
      F10: false,
      F12: false,
      'Ctrl+f': false,
      'Ctrl+l': false,
      'Ctrl+d': false,
      'Ctrl+g': false,
      Control: false,
      'Alt+d': false,
      Shift: false,
      Tab: false,
    });
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'screen', 'Tab moves the focus on');
    assert.deepEqual(problems, []);
    await close();
  });

  busyTest('the cover: only a click, Space or Enter starts the game, so Tab reaches its links', async () => {
    const context = await chrome.browser.createBrowserContext();
    const page = await context.newPage();
    await page.goto(`${server.url}?test&edition=it`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.Module && window.Module.calledRun);
    for (const key of ['a', 'Shift']) await page.keyboard.press(key);
    for (let i = 0; i < 8 && (await page.evaluate(() => document.activeElement.textContent)) !== 'Italiano'; i++) {
      await page.keyboard.press('Tab');
    }
    await sleep(300);
    assert.equal(await page.evaluate(() => window.ironfuryTest.running()), false, 'a key other than Space or Enter started the game');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Italiano');
    assert.equal(await page.$eval('#cover .start', (p) => p.textContent), 'Fai clic o premi Spazio o Invio per iniziare');
    assert.equal(await page.$eval('#full', (b) => b.textContent), 'Schermo intero');
    await page.focus('#cover');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => window.ironfuryTest.presentCount() > 0, { timeout: 5000 });
    await context.close();
  });

  busyTest('a phone in landscape: a tap ends the title, the menu by touch, two fingers walk both fighters', async () => {
    const taps = 8;
    const menuKeys = [[0.5, 'Space'], [1.0, '2']];
    const walking = [];
    for (let i = 0, t = 3.0; i < taps; i++, t += 0.1) walking.push([t, 's'], [t + 0.001, '4']);
    const keys = [...menuKeys, [1.5, '8'], [2.0, '5'], ...walking];
    const picturesFirst = headlessPictures(replay, 'en', keys, [1.4, 1.9, 2.9]);
    const context = await chrome.browser.createBrowserContext();
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: true });
    await page.evaluateOnNewDocument(`window.pictureHash = ${pictureHash.toString()}`);
    await page.goto(`${server.url}?test`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.Module && window.Module.calledRun);
    await page.tap('#cover');
    await page.waitForFunction(() => window.ironfuryTest.presentCount() > 0, { timeout: 5000 });
    assert.equal(await page.evaluate(() => document.body.classList.contains('touch')), true, 'the pads are shown');
    const cdp = await page.createCDPSession();
    const centre = (pad, button) =>
      page.$eval(`.pad[data-pad="${pad}"] button[data-button="${button}"]`, (b) => {
        const r = b.getBoundingClientRect();
        return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
      });
    // Fingers on buttons (each [pad, button]) at once, then all lifted.
    const fingers = async (...held) => {
      const points = await Promise.all(held.map(([pad, button], id) => centre(pad, button).then((p) => ({ ...p, id }))));
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: points });
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    };
    const [menuDown, menu, arena] = await picturesFirst;
    await sleep(500);
    await fingers([0, 0]); // any button ends the title
    await fingers([1, 12]); // down
    await awaitPicture(page, menuDown, 'the menu, its cursor moved down by touch', 20000, false);
    await fingers([0, 11]); // up
    await awaitPicture(page, menu, 'the menu, its cursor back up by touch', 20000, false);
    await fingers([1, 0]); // Kick chooses
    await awaitPicture(page, arena, 'the match begun by touch', 20000, false);
    const walked = await headlessPictures(replay, 'en', keys, [6.0]);
    // The presents counted as each touch reaches the page and once its handlers are done: a step
    // drawn in a turn after them would miss the frame the browser paints next.
    await page.evaluate(() => {
      window.touchPresents = [];
      const count = () => window.ironfuryTest.presentCount();
      window.addEventListener('touchstart', () => window.touchPresents.push([count()]), { capture: true, passive: true });
      window.addEventListener('touchstart', () => window.touchPresents.at(-1).push(count()), { passive: true });
    });
    for (let i = 0; i < taps; i++) {
      await fingers([0, 14], [1, 13]); // fighter 1 right, fighter 2 left, both at once
      await sleep(60);
    }
    await awaitPicture(page, walked[0], 'both fighters walked by two fingers at once', 20000, false);
    const touchPresents = await page.evaluate(() => window.touchPresents);
    // The browser tells of each finger alone or of both in one event.
    assert.ok(touchPresents.length >= taps && touchPresents.length <= 2 * taps, `${touchPresents.length} touches for ${taps} taps of two fingers`);
    // A second finger told in an event of its own may wait for the game's next frame.
    const drawn = touchPresents.filter(([before, after]) => after > before).length;
    assert.ok(drawn >= taps, `${drawn} of ${taps} taps drawn in their own handler: ${JSON.stringify(touchPresents)}`);
    // Resizing shows the picture throughout: the frames painted as the canvas changes size are
    // never black where the arena's sky is.
    await page.evaluate(() => {
      window.centres = [];
      new ResizeObserver(() => {
        const c = document.getElementById('screen');
        window.centres.push(Array.from(c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3)));
      }).observe(document.getElementById('screen'));
    });
    for (const [width, height] of [[800, 380], [700, 360], [900, 400], [640, 320], [844, 390]]) {
      await page.setViewport({ width, height, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: true });
      await sleep(150);
    }
    const centres = await page.evaluate(() => window.centres);
    assert.ok(centres.length >= 5, `${centres.length} resizes seen`);
    for (const c of centres) assert.deepEqual(c, [0x55, 0xff, 0xff], `a frame while resizing shows ${c}, not the sky`);
    await page.screenshot({ path: shotPath('phone-landscape-pads.png') }).catch(() => {});
    assert.deepEqual(problems, []);
    await context.close();
  });

  busyTest('gamepads through the browser: a button ends the title, the menu and both fighters by two pads', async () => {
    const keys = [[0.5, 'Space'], [1.0, '2'], [1.5, '8'], [2.0, '5']];
    for (let i = 0, t = 3.0; i < 5; i++, t += 0.1) keys.push([t, 's'], [t + 0.001, '4']);
    const picturesFirst = headlessPictures(replay, 'en', keys, [1.9, 2.9, 5.0]);
    const context = await chrome.browser.createBrowserContext();
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.setViewport(kViewport);
    await page.evaluateOnNewDocument(`
      window.pictureHash = ${pictureHash.toString()};
      const pad = (index) => ({ index, id: 'scripted pad ' + index, connected: true, mapping: 'standard', timestamp: 0,
        buttons: Array.from({ length: 17 }, () => ({ pressed: false, value: 0 })), axes: [0, 0, 0, 0] });
      window.fakePads = [pad(0), pad(1)];
      navigator.getGamepads = () => window.fakePads;
    `);
    await page.goto(`${server.url}?test`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.Module && window.Module.calledRun);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.ironfuryTest.presentCount() > 0, { timeout: 5000 });
    await page.evaluate(() => window.dispatchEvent(new Event('gamepadconnected')));
    // Held for a few frames, so the page's look at the pads sees it, then let go.
    const press = async (index, button) => {
      await page.evaluate((i, b) => (window.fakePads[i].buttons[b] = { pressed: true, value: 1 }), index, button);
      await sleep(80);
      await page.evaluate((i, b) => (window.fakePads[i].buttons[b] = { pressed: false, value: 0 }), index, button);
      await sleep(80);
    };
    const stick = async (index, value) => {
      await page.evaluate((i, v) => (window.fakePads[i].axes[0] = v), index, value);
      await sleep(80);
      await page.evaluate((i) => (window.fakePads[i].axes[0] = 0), index);
      await sleep(80);
    };
    const [menu, arena, walked] = await picturesFirst;
    await sleep(500);
    await press(1, 4); // a shoulder ends the title
    await press(0, 13); // d-pad down
    await press(1, 12); // d-pad up
    await awaitPicture(page, menu, 'the menu after the pads moved its cursor down and up');
    await press(0, 0); // the bottom button chooses
    await awaitPicture(page, arena, 'the match begun by a pad');
    for (let i = 0; i < 5; i++) {
      await stick(0, 1.0); // fighter 1 right by the stick
      await press(1, 14); // fighter 2 left by the d-pad
    }
    await awaitPicture(page, walked, 'both fighters walked by their pads');
    assert.deepEqual(problems, []);
    await context.close();
  });

  busyTest('a key typed while the game rests idle reaches the canvas within a few milliseconds', async () => {
    const { page, started, problems, close } = await openGame('en');
    await typeKeys(page, started, [[0.5, 'Space']]);
    // The menu waits with its tune over: its idle rests have grown to their longest.
    await sleep(started + 6000 - Date.now());
    const delays = [];
    for (const key of ['2', '8', '2', '8', '2', '8', '2']) {
      const before = await page.evaluate(() => window.ironfuryTest.presents.length);
      await page.keyboard.press(key);
      await page.waitForFunction((n) => window.ironfuryTest.presents.length > n, { timeout: 5000 }, before);
      delays.push(await page.evaluate((n) => window.ironfuryTest.presents[n].at - window.ironfuryTest.keys[window.ironfuryTest.keys.length - 1], before));
      await sleep(600);
    }
    delays.sort((a, b) => a - b);
    // Generous for a loaded machine; a wake-up missed until the rest's end takes tens of milliseconds.
    assert.ok(delays[delays.length >> 1] < 12, `key to present: ${delays.map((d) => d.toFixed(1)).join(', ')} ms`);
    assert.deepEqual(problems, []);
    await close();
  });

  for (const edition of ['en', 'it']) {
    busyTest(`${edition}: a page that cannot run the game says why, in its language`, async () => {
      const texts = {
        en: {
          noWasm: 'This browser cannot run WebAssembly: open the page in a recent browser.',
          fromDisk: 'The page was opened from disk: serve its folder with a web server (for example ./play web) and open its address.',
          loadFailed: 'The game did not load: reload the page to try again.',
        },
        it: {
          noWasm: 'Questo browser non esegue WebAssembly: apri la pagina con un browser recente.',
          fromDisk: 'La pagina è aperta dal disco: servi la cartella con un server web (per esempio ./play web) e apri il suo indirizzo.',
          loadFailed: 'Il gioco non si è caricato: ricarica la pagina per riprovare.',
        },
      }[edition];
      const context = await chrome.browser.createBrowserContext();
      const status = (page) => page.$eval('#status', (s) => ({ text: s.textContent, hidden: s.hidden, failed: s.className }));
      const failed = (text) => ({ text, hidden: false, failed: 'failed' });

      const noWasm = await context.newPage();
      await noWasm.evaluateOnNewDocument('delete window.WebAssembly');
      await noWasm.goto(`${server.url}?edition=${edition}`, { waitUntil: 'load' });
      assert.deepEqual(await status(noWasm), failed(texts.noWasm));
      await noWasm.screenshot({ path: shotPath(`${edition}-no-webassembly.png`) }).catch(() => {});

      const fromDisk = await context.newPage();
      await fromDisk.goto(`file://${resolve(site)}/index.html?edition=${edition}`, { waitUntil: 'load' });
      assert.deepEqual(await status(fromDisk), failed(texts.fromDisk));
      await fromDisk.screenshot({ path: shotPath(`${edition}-from-disk.png`) }).catch(() => {});

      const lost = await context.newPage();
      await lost.setRequestInterception(true);
      lost.on('request', (r) => (r.url().endsWith('.wasm') ? r.abort() : r.continue()));
      await lost.goto(`${server.url}?edition=${edition}`, { waitUntil: 'load' });
      await lost.keyboard.press('Enter');
      await lost.waitForFunction(() => document.getElementById('status').className === 'failed', { timeout: 10000 });
      assert.deepEqual(await status(lost), failed(texts.loadFailed));

      const noScript = await context.newPage();
      await noScript.setJavaScriptEnabled(false);
      await noScript.goto(`${server.url}?edition=${edition}`, { waitUntil: 'load' });
      const shown = await noScript.evaluate(() => document.querySelector('.failure') && document.querySelector('.failure').innerText);
      assert.match(shown || '', /needs JavaScript/);
      assert.match(shown || '', /ha bisogno di JavaScript/);
      assert.equal(await noScript.$eval('#cover', (c) => getComputedStyle(c).display), 'none', 'the cover invites a click that does nothing');
      await noScript.screenshot({ path: shotPath(`no-javascript.png`) }).catch(() => {});
      await context.close();
    });
  }

  busyTest('the page: an illegal function call shows its message in the page and the console', async () => {
    const { page, problems, close } = await openGame('en');
    await page.evaluate(() => window.ironfuryTest.fail());
    await page.waitForFunction(() => !window.ironfuryTest.running(), { timeout: 5000 });
    const status = await page.$eval('#status', (s) => ({ text: s.textContent, hidden: s.hidden }));
    assert.deepEqual(status, { text: 'Illegal function call', hidden: false });
    assert.deepEqual(problems, ['Iron Fury: Illegal function call']);
    await close();
  });

  busyTest('once loaded, the site plays offline', async () => {
    const titleFirst = headlessPictures(replay, 'en', [], [1.5]);
    const context = await chrome.browser.createBrowserContext();
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(e.message));
    await page.setViewport(kViewport);
    await page.evaluateOnNewDocument(`window.pictureHash = ${pictureHash.toString()}`);
    await page.goto(`${server.url}?test&offline`, { waitUntil: 'load' });
    await page.evaluate(() => navigator.serviceWorker.ready);
    // The visit the service worker saw whole, then one without a network.
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.Module && window.Module.calledRun, { timeout: 10000 });
    // What it keeps: every file of the site the page loaded.
    const files = ['', 'ironfury.js', 'ironfury.wasm', 'page.js', 'program_rests.js', 'sound_worklet.js'];
    await page
      .waitForFunction(
        async (files) => {
          const kept = (await (await caches.open('ironfury-site')).keys()).map((r) => new URL(r.url).pathname.slice(1));
          return files.every((f) => kept.includes(f));
        },
        { timeout: 10000, polling: 100 },
        files
      )
      .catch(async () => {
        const kept = await page.evaluate(async () => (await (await caches.open('ironfury-site')).keys()).map((r) => r.url));
        throw new Error(`the service worker keeps ${JSON.stringify(kept)}, not every one of ${JSON.stringify(files)}`);
      });
    await page.setOfflineMode(true);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => window.Module && window.Module.calledRun, { timeout: 10000 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.ironfuryTest.presentCount() > 0, { timeout: 5000 });
    const [title] = await titleFirst;
    await awaitPicture(page, title, 'the title, offline');
    assert.deepEqual(problems, []);
    await context.close();
  });

  test('the page\'s sound: the worklet plays a tone at its pitch and two tones back to back with no gap', async () => {
    // Tones that wake the page's resting audio lose their start beside busy pages: this case waits
    // for the others to end.
    await othersEnded;
    const { page, started, problems, close } = await openGame('en');
    await typeKeys(page, started, [[0.5, 'Space']]);
    // The menu, its tune over long enough for the page's audio to have gone to rest.
    await sleep(started + 7500 - Date.now());
    const rate = await page.evaluate(() => window.ironfuryTest.audioRate());
    assert.ok(rate > 0, 'the page has audio');
    assert.equal(await page.evaluate(() => window.ironfuryTest.audioState()), 'suspended', 'silent audio rests');
    const tones = [
      { divisor: 2712, periods: 120 }, // 439.96 Hz
      { divisor: 1807, periods: 120 }, // 660.31 Hz
    ];
    const samples = await capturedTones(page, tones);
    const { start, end } = soundingSpan(samples);
    const kPeriodSeconds = 2048 / 1193180;
    const expectedLength = (tones[0].periods + tones[1].periods) * kPeriodSeconds * rate;
    assert.ok(Math.abs(end - start - expectedLength) < expectedLength * 0.01,
      `sounded ${end - start} samples, not ${expectedLength.toFixed(0)}`);
    // No silence between or inside.
    const gap = longestSilence(samples, start, end);
    assert.ok(gap.length <= 1, `a gap of ${gap.length} silent samples`);
    const boundary = start + tones[0].periods * kPeriodSeconds * rate;
    const segments = [[start, boundary], [boundary, end]];
    segments.forEach(([from, to], k) => {
      const expected = 1193180 / tones[k].divisor;
      const measured = pitch(samples, from + (to - from) * 0.1, to - (to - from) * 0.1, rate);
      assert.ok(Math.abs(measured - expected) < expected * 0.01, `tone ${k + 1}: ${measured.toFixed(2)} Hz, not ${expected.toFixed(2)}`);
    });
    // A tone that wakes audio rested for several seconds plays whole.
    await page.waitForFunction(() => window.ironfuryTest.audioState() === 'suspended', { timeout: 5000 });
    await sleep(8000);
    const woken = soundingSpan(await capturedTones(page, [tones[0]]));
    const wokenLength = tones[0].periods * kPeriodSeconds * rate;
    assert.ok(Math.abs(woken.end - woken.start - wokenLength) < wokenLength * 0.01,
      `after a rest of 8 s a tone sounded ${woken.end - woken.start} samples, not ${wokenLength.toFixed(0)}`);
    assert.deepEqual(problems, []);
    await close();
  });
  test('the siren sounds whole from its first tone: no gap longer than a render quantum in its first 1.5 s', async () => {
    await othersEnded;
    const { page, started, problems, close } = await openGame('en', '&listen');
    await sleep(started + 2500 - Date.now());
    const samples = await captured(page);
    const rate = await page.evaluate(() => window.ironfuryTest.audioRate());
    const { start } = soundingSpan(samples);
    const end = Math.min(samples.length, start + Math.round(1.5 * rate));
    assert.ok(end - start >= 1.4 * rate, `only ${((end - start) / rate).toFixed(2)} s of the siren was captured`);
    // The first tone is there, at its pitch: the siren's top, 555 Hz, then 5 Hz lower each tone.
    const kFirstDivisor = Math.floor(1193180 / 555);
    const first = pitch(samples, start + 1, start + Math.round(0.0075 * rate), rate);
    const expected = 1193180 / kFirstDivisor;
    assert.ok(Math.abs(first - expected) < expected * 0.003, `the siren began at ${first.toFixed(1)} Hz, not ${expected.toFixed(1)}`);
    // A page busy for a moment may queue a tone a sound period late, or hand it to the audio a
    // render quantum late; a wait that overslept by more, or a tone lost, is a longer gap.
    const gap = longestSilence(samples, start, end);
    const at = (((gap.at - start) / rate) * 1000).toFixed(1);
    assert.ok(gap.length <= kRenderQuantum, `a gap of ${gap.length} silent samples ${at} ms into the siren`);
    assert.deepEqual(problems, []);
    await close();
  });
});

// The audio's own step, in samples: more than a sound period at the usual rates.
const kRenderQuantum = 128;

// The longest run of silent samples between `start` and `end`: a band-limited edge passes zero
// within one sample.
function longestSilence(samples, start, end) {
  let run = 0;
  let longest = { length: 0, at: start };
  for (let i = start; i < end; i++) {
    run = Math.abs(samples[i]) < 0.02 ? run + 1 : 0;
    if (run > longest.length) longest = { length: run, at: i - run + 1 };
  }
  return longest;
}

// What the worklet played while `tones` were queued at once, from the first frame captured.
async function capturedTones(page, tones) {
  await page.evaluate(() => {
    window.ironfuryTest.sound.length = 0;
    window.ironfuryTest.capture(true);
  });
  await sleep(200);
  const queued = await page.evaluate((tones) => tones.map((t) => window.ironfuryTest.tone(t.divisor, t.periods)), tones);
  assert.deepEqual(queued, tones.map(() => 1));
  await sleep(800);
  return captured(page);
}

// What the worklet played from the first frame captured, the capture ended.
async function captured(page) {
  await page.evaluate(() => window.ironfuryTest.capture(false));
  await sleep(200);
  return Float32Array.from(
    await page.evaluate(() => {
      const parts = window.ironfuryTest.sound;
      const first = parts[0].first;
      const end = parts[parts.length - 1].first + parts[parts.length - 1].captured.length;
      const all = new Float32Array(end - first);
      for (const p of parts) all.set(p.captured, p.first - first);
      return Array.from(all);
    })
  );
}

// The first sounding sample and the one after the last.
function soundingSpan(samples) {
  const sounding = [];
  samples.forEach((s, i) => Math.abs(s) > 0.01 && sounding.push(i));
  assert.ok(sounding.length > 0, 'the worklet played nothing');
  return { start: sounding[0], end: sounding[sounding.length - 1] + 1 };
}

// Frequency from the rising zero crossings between two sample positions, each placed by interpolation.
function pitch(samples, from, to, rate) {
  const crossings = [];
  for (let i = Math.ceil(from); i < Math.floor(to); i++) {
    if (samples[i - 1] < 0 && samples[i] >= 0) crossings.push(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]));
  }
  if (crossings.length < 2) return 0;
  return ((crossings.length - 1) * rate) / (crossings[crossings.length - 1] - crossings[0]);
}
