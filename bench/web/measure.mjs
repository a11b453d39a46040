// The browser build's figures in headless Chromium, each beside its reference from the same run:
// the CPU of this browser's own processes in the siren, the logo walk, the menu and a match with
// keys, each split by process; key to frame in the match (and with the CPU slowed 4x); a tap on a
// touch screen's pad to frame; a hit's sound against its picture; load to first picture; and the
// site's transfer size. A bare page that draws on a key is the reference, bare pages that only
// listen for gamepads or change a picture as often as the logo walk the floors, and a steady tone
// played each plain way alone (an oscillator, buffers on the audio clock, a worklet) the floor of
// sound; the desktop's shares,
// measured just before in the same run (bench/cpu_share.sh), where given; an earlier build of the
// site beside this one, where given.
// Usage: node bench/web/measure.mjs SITE_DIR [SECONDS] [--before SITE_DIR] [--desktop siren=X,walk=Y]
//        [--keys N]
import { copyFileSync, cpSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { kSource, launchBrowser, sleep, startServer } from '../../tests/web/support.mjs';
import { browserCpu, cpuShare, kKinds, shares, threadLine } from './browser_cpu.mjs';

function options(argv) {
  const o = { sites: [], seconds: 10, desktop: null, keys: 200 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--before') o.before = argv[++i];
    else if (a === '--desktop') o.desktop = Object.fromEntries(argv[++i].split(',').map((kv) => kv.split('=')).map(([k, v]) => [k, Number(v) / 100]));
    else if (a === '--keys') o.keys = Number(argv[++i]);
    else if (!o.site) o.site = a;
    else o.seconds = Number(a);
  }
  if (!o.site || !(o.seconds > 0) || !(o.keys >= 10) || (o.desktop && Object.values(o.desktop).some((v) => !(v > 0)))) {
    console.error('usage: node bench/web/measure.mjs SITE_DIR [SECONDS] [--before SITE_DIR] [--desktop siren=X,walk=Y] [--keys N]');
    process.exit(2);
  }
  return o;
}
const o = options(process.argv.slice(2));

// The sites and the reference page served together, so all load the same way.
const root = mkdtempSync(join(tmpdir(), 'ironfury-bench-site-'));
const builds = [{ name: 'this build', dir: 'now' }];
cpSync(o.site, join(root, 'now'), { recursive: true });
if (o.before) {
  cpSync(o.before, join(root, 'before'), { recursive: true });
  builds.unshift({ name: 'before', dir: 'before' });
}
copyFileSync(join(kSource, 'bench', 'web', 'reference.html'), join(root, 'reference.html'));
copyFileSync(join(kSource, 'bench', 'web', 'picture.html'), join(root, 'picture.html'));
copyFileSync(join(kSource, 'bench', 'web', 'reference.html'), join(root, 'index.html')); // the server asks for one
copyFileSync(join(kSource, 'bench', 'web', 'sound_reference.html'), join(root, 'sound_reference.html'));
// The plain ways to play a steady tone, each alone: the floor of sound in this browser.
const kSoundWays = ['oscillator', 'buffers', 'worklet'];

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[xs.length >> 1];
const percentile = (xs, p) => sorted(xs)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x) => (x === undefined ? 'n/a' : `${x.toFixed(1)} ms`);

// Keys 10 a second; each one's time from the key-down to the frame that shows its picture.
async function keyLatencies(page, hook, keys) {
  const latencies = [];
  for (const key of keys) {
    const before = await page.evaluate((h) => window[h].presents.length, hook);
    await page.keyboard.press(key);
    await sleep(100);
    const r = await page.evaluate(
      (h, n) => ({ key: window[h].keys[window[h].keys.length - 1], shown: window[h].presents.slice(n) }),
      hook,
      before
    );
    const first = r.shown.find((p) => p.shownAt > 0);
    if (first) latencies.push(first.shownAt - r.key);
  }
  return latencies;
}

// Keys 10 a second for `seconds`, their CPU share meanwhile.
async function cpuWithKeys(chrome, page, seconds, keyOf) {
  const pid = chrome.browser.process().pid;
  const before = browserCpu(pid);
  const start = Date.now();
  for (let i = 0; Date.now() - start < seconds * 1000; i++) {
    await page.keyboard.press(keyOf(i));
    await sleep(start + (i + 1) * 100 - Date.now());
  }
  return shares(before, browserCpu(pid), (Date.now() - start) / 1000);
}

// Taps on the left pad's right and left buttons, 10 a second, in a match on a touch screen; each
// one's time from the touch to the frame that shows its picture.
const kPadLeft = 13;
const kPadRight = 14;
const kPadKick = 0;
function padTapper(page) {
  const cdpFirst = page.createCDPSession();
  return async (pad, button) => {
    const cdp = await cdpFirst;
    const at = await page.$eval(`.pad[data-pad="${pad}"] button[data-button="${button}"]`, (b) => {
      const r = b.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ ...at, id: 0 }] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  };
}
async function tapLatencies(page, tap, taps) {
  const latencies = [];
  for (let i = 0; i < taps; i++) {
    const before = await page.evaluate(() => [window.ironfuryTest.presents.length, window.ironfuryTest.keys.length]);
    await tap(0, i % 2 ? kPadLeft : kPadRight);
    await sleep(100);
    const r = await page.evaluate(
      ([n, k]) => ({ touch: window.ironfuryTest.keys[k], shown: window.ironfuryTest.presents.slice(n) }),
      before
    );
    const first = r.shown.find((p) => p.shownAt > 0);
    // A build whose page does not tell its touches' times gives no figure.
    if (first && r.touch !== undefined) latencies.push(first.shownAt - r.touch);
  }
  return latencies;
}

// The game on a phone in landscape, through its start cover, title and menu by touch, to a match.
async function touchMatch(site) {
  const page = await chrome.browser.newPage();
  await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 3, isMobile: true, hasTouch: true, isLandscape: true });
  await page.goto(`${server.url}${site}/?test`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.Module && window.Module.calledRun);
  await page.tap('#cover');
  await page.waitForFunction(() => window.ironfuryTest.presentCount() > 0, { timeout: 5000 });
  const tap = padTapper(page);
  await sleep(1000);
  await tap(0, kPadKick); // ends the title
  await sleep(4500); // the menu, its tune over
  await tap(1, kPadKick); // chooses the match
  await sleep(3000);
  return { page, tap };
}

// Fighter 1 kicks fighter 2 from the distance a kick reaches (40 steps right and 71 left from the
// start), `kicks` times: each hit's sound, when the audio output plays its first frame, against
// the frame that shows the first picture presented once the sound was given.
async function hitOffsets(site, kicks) {
  const page = await chrome.browser.newPage();
  await page.setViewport(viewport);
  await page.goto(`${server.url}${site}/?test`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.Module && window.Module.calledRun);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.ironfuryTest.presentCount() > 0, { timeout: 5000 });
  await sleep(1000);
  await page.keyboard.press('Space'); // the menu
  await sleep(1500);
  await page.keyboard.press('5'); // the match
  await sleep(2500);
  for (let i = 0; i < 71; i++) {
    if (i < 40) await page.keyboard.press('s');
    await page.keyboard.press('4');
    await sleep(100);
  }
  await sleep(1000);
  const offsets = [];
  for (let i = 0; i < kicks; i++) {
    const before = await page.evaluate(() => (window.ironfuryTest.plays ? window.ironfuryTest.plays.length : -1));
    if (before < 0) break; // a build whose page does not tell when its sound is heard
    const keyAt = await page.evaluate(() => performance.now());
    await page.keyboard.press('w');
    await sleep(600);
    const r = await page.evaluate(
      (n, t) => ({ sound: window.ironfuryTest.plays[n], shown: window.ironfuryTest.presents.filter((p) => p.at >= t) }),
      before,
      keyAt
    );
    if (!r.sound) continue; // a kick that missed
    const picture = r.shown.find((p) => p.at >= r.sound.givenAt - 0.1 && p.shownAt > 0);
    if (picture) offsets.push(r.sound.heardAt - picture.shownAt);
  }
  const latencies = await page.evaluate(() => window.ironfuryTest.audioLatencies && window.ironfuryTest.audioLatencies());
  await page.close();
  return { offsets, latencies };
}

async function slowed(page, rate) {
  const cdp = await page.createCDPSession();
  await cdp.send('Emulation.setCPUThrottlingRate', { rate });
}

const kKicks = 12;
const kWalkChangesPerSecond = 28;
const walkKeys = (n) => Array.from({ length: n }, (_, i) => (i % 2 ? 'a' : 's'));
const viewport = { width: 1280, height: 960, deviceScaleFactor: 1 };

const server = await startServer(root);
const chrome = await launchBrowser(process.env.IRONFURY_CHROMIUM || '/usr/bin/chromium');
const figures = {};
try {
  // The bare page: idle, then keys; its key to frame at full speed and slowed.
  const reference = await chrome.browser.newPage();
  await reference.setViewport(viewport);
  await reference.goto(`${server.url}reference.html`, { waitUntil: 'load' });
  const referenceLoad = await reference.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
  await reference.keyboard.press('a');
  await sleep(200);
  const referenceFirst = await reference.evaluate(() => window.reference.presents[0].shownAt);
  const refreshMs = await reference
    .evaluate(
      () =>
        new Promise((resolve) => {
          const times = [];
          const step = (t) => (times.push(t), times.length < 31 ? requestAnimationFrame(step) : resolve(times));
          requestAnimationFrame(step);
        })
    )
    .then((t) => median(t.slice(1).map((x, i) => x - t[i])));
  await sleep(500);
  figures.reference = {
    load: referenceFirst - referenceLoad,
    idle: await cpuShare(chrome, o.seconds),
    keysCpu: await cpuWithKeys(chrome, reference, o.seconds, (i) => walkKeys(i + 1)[i]),
    keys: await keyLatencies(reference, 'reference', walkKeys(o.keys)),
  };
  await slowed(reference, 4);
  figures.reference.slowKeys = await keyLatencies(reference, 'reference', walkKeys(o.keys));
  await reference.close();
  // Bare pages for the shares no key drives: idle with only a gamepad listener (what having pads
  // at all costs this browser), and a picture changed as often as the logo walk changes it.
  const bare = async (query) => {
    const page = await chrome.browser.newPage();
    await page.setViewport(viewport);
    await page.goto(`${server.url}picture.html?${query}`, { waitUntil: 'load' });
    await sleep(1000);
    const share = await cpuShare(chrome, o.seconds);
    await page.close();
    return share;
  };
  figures.reference.padsIdle = await bare('way=scaled&rate=0&pads=listen');
  figures.reference.picture = await bare(`way=scaled&rate=${kWalkChangesPerSecond}`);

  figures.sound = {};
  for (const way of kSoundWays) {
    const page = await chrome.browser.newPage();
    await page.goto(`${server.url}sound_reference.html?way=${way}`, { waitUntil: 'load' });
    await page.keyboard.press('a');
    await page.waitForFunction(() => window.soundReference.running, { timeout: 5000 });
    await sleep(500);
    figures.sound[way] = await cpuShare(chrome, 3);
    await page.close();
  }

  for (const build of builds) {
    const game = await chrome.browser.newPage();
    await game.setViewport(viewport);
    await game.goto(`${server.url}${build.dir}/?test`, { waitUntil: 'load' });
    await game.waitForFunction(() => window.Module && window.Module.calledRun);
    const load = await game.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
    await game.keyboard.press('Enter');
    const started = Date.now();
    // The game's first picture, shown: a build that readies its canvas with a blank one tells so.
    const firstPicture = () => {
      const presents = window.ironfuryTest.presents;
      const first = presents.some((p) => 'blank' in p) ? presents.find((p) => p.blank === false) : presents[0];
      return first && first.shownAt > 0 ? first : null;
    };
    await game.waitForFunction(firstPicture);
    const f = { load: (await game.evaluate((first) => eval(first)().shownAt, `(${firstPicture})`)) - load };
    // The siren lasts about 4.5 s: 3 s of it; then the logo's walk, about 21 s from 5 s on.
    await sleep(started + 500 - Date.now());
    f.siren = await cpuShare(chrome, 3);
    await sleep(started + 6000 - Date.now());
    f.walk = await cpuShare(chrome, Math.min(o.seconds, 18));
    await game.keyboard.press('Space'); // to the menu
    await sleep(4500); // its tune over
    f.menu = await cpuShare(chrome, o.seconds);
    await game.keyboard.press('5'); // the match
    await sleep(3000);
    f.matchCpu = await cpuWithKeys(chrome, game, o.seconds, (i) => walkKeys(i + 1)[i]);
    f.keys = await keyLatencies(game, 'ironfuryTest', walkKeys(o.keys));
    await slowed(game, 4);
    f.slowKeys = await keyLatencies(game, 'ironfuryTest', walkKeys(o.keys));
    await game.close();
    const touch = await touchMatch(build.dir);
    f.taps = await tapLatencies(touch.page, touch.tap, o.keys);
    await touch.page.close();
    ({ offsets: f.hits, latencies: f.audioLatencies } = await hitOffsets(build.dir, kKicks));
    figures[build.name] = f;
  }

  const packed = (dir) => readdirSync(dir).filter((f) => !f.endsWith('.gz')).reduce((n, f) => n + gzipSync(readFileSync(join(dir, f)), { level: 9 }).length, 0);
  const share = (x) => `${((x.all ?? x) * 100).toFixed(2)} %`;
  const names = builds.map((b) => b.name);
  const r = figures.reference;
  console.log(`display refresh (median rAF interval): ${ms(refreshMs)}; ${o.keys} keys a condition, 10 a second`);
  console.log(`CPU: this browser's processes, in % of one core${o.desktop ? `; the desktop's from the same run` : ''}`);
  const row = (cells) => console.log(cells.map((c, i) => String(c).padEnd(i === 0 ? 36 : 16)).join(''));
  row(['figure', ...names, 'reference', 'ratio (this build)', 'goal']);
  const ratio = (a, b) => ((b?.all ?? b) > 0 ? ((a?.all ?? a) / (b?.all ?? b)).toFixed(2) : 'n/a');
  const now = figures['this build'];
  const desktop = o.desktop || {};
  row(['CPU, siren', ...names.map((n) => share(figures[n].siren)), desktop.siren ? `${share(desktop.siren)} desktop` : 'n/a',
    ratio(now.siren, desktop.siren), 'at most 3x the desktop']);
  row(['CPU, logo walk', ...names.map((n) => share(figures[n].walk)), desktop.walk ? `${share(desktop.walk)} desktop` : 'n/a',
    ratio(now.walk, desktop.walk), 'at most 3x the desktop']);
  row(['  the same, to a bare page', ...names.map(() => ''), `${share(r.picture)} ${kWalkChangesPerSecond} changes/s`, ratio(now.walk, r.picture), '']);
  row(['CPU, menu waiting', ...names.map((n) => share(figures[n].menu)), `${share(r.idle)} idle`, ratio(now.menu, r.idle),
    'at most 1.5x']);
  row(['  the same, to a bare page with pads', ...names.map(() => ''), `${share(r.padsIdle)} listening`, ratio(now.menu, r.padsIdle), '']);
  row(['CPU, match with 10 keys a second', ...names.map((n) => share(figures[n].matchCpu)), share(r.keysCpu),
    ratio(now.matchCpu, r.keysCpu), '']);
  for (const [label, key, goal] of [['', 'keys', 1.5], [', CPU slowed 4x', 'slowKeys', 2]]) {
    row([`key to frame, match${label}, median`, ...names.map((n) => ms(median(figures[n][key]))), ms(median(r[key])),
      ratio(median(now[key]), median(r[key])), `at most ${goal}x`]);
    row([`key to frame, match${label}, p99`, ...names.map((n) => ms(percentile(figures[n][key], 0.99))), ms(percentile(r[key], 0.99)),
      ratio(percentile(now[key], 0.99), percentile(r[key], 0.99)), '']);
  }
  console.log('CPU by process, in % of one core (renderer: the pages; gpu: compositing; audio: the audio service; pads: the browser\'s gamepad thread)');
  row(['figure', ...kKinds]);
  const split = (label, x) => row([label, ...kKinds.map((k) => (x.byKind[k] * 100).toFixed(2))]);
  split('bare page idle', r.idle);
  split('bare page, 10 keys a second', r.keysCpu);
  split('bare page, a gamepad listener', r.padsIdle);
  split(`bare page, ${kWalkChangesPerSecond} pictures a second`, r.picture);
  for (const way of kSoundWays) split(`a steady tone alone: ${way}`, figures.sound[way]);
  for (const n of names) {
    for (const [label, key] of [['siren', 'siren'], ['logo walk', 'walk'], ['menu waiting', 'menu'], ['match, 10 keys a second', 'matchCpu']]) {
      split(`${n}: ${label}`, figures[n][key]);
    }
  }
  console.log('the busiest threads, in % of one core');
  console.log(`bare page, ${kWalkChangesPerSecond} pictures a second: ${threadLine(r.picture)}`);
  for (const way of kSoundWays) console.log(`a steady tone alone, ${way}: ${threadLine(figures.sound[way])}`);
  for (const n of names) {
    for (const [label, key] of [['siren', 'siren'], ['logo walk', 'walk'], ['menu waiting', 'menu']]) console.log(`${n}: ${label}: ${threadLine(figures[n][key])}`);
  }
  row(['tap on a pad to frame, match, median', ...names.map((n) => ms(median(figures[n].taps))), `${ms(refreshMs)} refresh`,
    ratio(median(now.taps), refreshMs), 'below one refresh']);
  row(['tap on a pad to frame, match, p99', ...names.map((n) => ms(percentile(figures[n].taps, 0.99))), '', '', '']);
  row([`a hit's sound after its picture, median of ${kKicks}`, ...names.map((n) => ms(median(figures[n].hits))), '', '', 'within 40 ms']);
  row(['the same, the earliest and the latest', ...names.map((n) => (figures[n].hits.length ? `${ms(sorted(figures[n].hits)[0])} .. ${ms(sorted(figures[n].hits).at(-1))}` : 'n/a')), '', '', '']);
  for (const n of names) {
    const l = figures[n].audioLatencies;
    if (l) console.log(`${n}: the audio's own latencies as the page reads them: base ${ms(l.base)}, output ${ms(l.output)}`);
  }
  row(['load event to first picture', ...names.map((n) => ms(figures[n].load)), ms(r.load), ratio(now.load, r.load), 'below 500 ms']);
  console.log(`site transfer size (gzip -9): ${builds.map((b) => `${b.name} ${(packed(join(root, b.dir)) / 1024).toFixed(1)} KiB`).join(', ')} (goal below 300 KB)`);
} finally {
  await chrome.close();
  await server.stop();
  rmSync(root, { recursive: true, force: true });
}
