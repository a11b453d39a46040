// The browser build's figures in headless Chromium, each beside its reference from the same run:
// key to canvas, load to first picture, CPU while the menu waits, and the site's transfer size.
// Usage: node bench/web/measure.mjs SITE_DIR [SECONDS_OF_CPU]
import { copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { kSource, launchBrowser, sleep, startServer } from '../../tests/web/support.mjs';

const [siteArg, secondsArg = '10'] = process.argv.slice(2);
if (!siteArg) {
  console.error('usage: node bench/web/measure.mjs SITE_DIR [SECONDS_OF_CPU]');
  process.exit(2);
}
const cpuSeconds = Number(secondsArg);
// The site and the reference page served together, so both load the same way.
const site = mkdtempSync(join(tmpdir(), 'ironfury-bench-site-'));
for (const f of readdirSync(siteArg)) copyFileSync(join(siteArg, f), join(site, f));
copyFileSync(join(kSource, 'bench', 'web', 'reference.html'), join(site, 'reference.html'));

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x) => `${x.toFixed(1)} ms`;

// CPU seconds of the renderer processes under the browser (utime + stime from /proc).
function rendererCpu(browserPid) {
  let ticks = 0;
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      if (!cmdline.includes('--type=renderer')) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const parent = Number(fields[1]);
      const ancestors = readFileSync(`/proc/${parent}/cmdline`, 'latin1');
      if (parent !== browserPid && !ancestors.includes('--type=zygote')) continue;
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // a process that ended meanwhile
    }
  }
  return ticks / 100;
}

async function cpuShare(chrome, page, seconds) {
  await sleep(500);
  const pid = chrome.browser.process().pid;
  const before = rendererCpu(pid);
  const start = Date.now();
  await sleep(seconds * 1000);
  return (rendererCpu(pid) - before) / ((Date.now() - start) / 1000);
}

// Key-downs to the frame that shows their picture: [ms from key to the frame that shows it].
async function keyLatencies(page, hook, keys, gapMs) {
  const latencies = [];
  for (const key of keys) {
    const before = await page.evaluate((h) => window[h].presents.length, hook);
    await page.keyboard.press(key);
    await sleep(gapMs);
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

const server = await startServer(site);
const chrome = await launchBrowser(process.env.IRONFURY_CHROMIUM || '/usr/bin/chromium');
try {
  const viewport = { width: 1280, height: 960, deviceScaleFactor: 1 };

  // The reference page first, alone.
  const reference = await chrome.browser.newPage();
  await reference.setViewport(viewport);
  await reference.goto(`${server.url}reference.html`, { waitUntil: 'load' });
  const referenceLoad = await reference.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
  await reference.keyboard.press('a');
  await sleep(200);
  const referenceFirst = await reference.evaluate(() => window.reference.presents[0].shownAt);
  const refreshMs = await reference.evaluate(
    () =>
      new Promise((resolve) => {
        const times = [];
        const step = (t) => (times.push(t), times.length < 31 ? requestAnimationFrame(step) : resolve(times));
        requestAnimationFrame(step);
      })
  ).then((t) => median(t.slice(1).map((x, i) => x - t[i])));
  const referenceKeys = await keyLatencies(reference, 'reference', Array(30).fill('a'), 120);
  const referenceCpu = await cpuShare(chrome, reference, cpuSeconds);
  await reference.close();

  // The game: started on its load event, then worked in its menu.
  const game = await chrome.browser.newPage();
  await game.setViewport(viewport);
  await game.goto(`${server.url}?test`, { waitUntil: 'load' });
  const gameLoad = await game.evaluate(() => performance.getEntriesByType('navigation')[0].loadEventEnd);
  await game.keyboard.press('Enter');
  await game.waitForFunction(() => window.ironfuryTest.presents.length > 0 && window.ironfuryTest.presents[0].shownAt > 0);
  const gameFirst = await game.evaluate(() => window.ironfuryTest.presents[0].shownAt);
  await game.keyboard.press('Space'); // to the menu
  await sleep(4500); // its tune over
  const gameKeys = await keyLatencies(game, 'ironfuryTest', Array.from({ length: 30 }, (_, i) => (i % 2 ? '8' : '2')), 150);
  await sleep(3000); // the menu's tune for the last key
  const gameCpu = await cpuShare(chrome, game, cpuSeconds);
  await game.close();

  let packed = 0;
  for (const f of readdirSync(siteArg)) packed += gzipSync(readFileSync(join(siteArg, f)), { level: 9 }).length;

  console.log(`display refresh (median rAF interval): ${ms(refreshMs)}`);
  console.log('figure                          game        reference   game / reference   goal');
  const row = (name, g, r, extra) => console.log(`${name.padEnd(31)} ${g.padEnd(11)} ${r.padEnd(11)} ${extra}`);
  row('key to canvas, median', ms(median(gameKeys)), ms(median(referenceKeys)),
    `${(median(gameKeys) / median(referenceKeys)).toFixed(2)}               below one refresh: ${(median(gameKeys) / refreshMs).toFixed(2)} x refresh`);
  row('key to canvas, 99th percentile', ms(percentile(gameKeys, 0.99)), ms(percentile(referenceKeys, 0.99)),
    `${(percentile(gameKeys, 0.99) / percentile(referenceKeys, 0.99)).toFixed(2)}`);
  row('load event to first picture', ms(gameFirst - gameLoad), ms(referenceFirst - referenceLoad),
    `${((gameFirst - gameLoad) / (referenceFirst - referenceLoad)).toFixed(2)}               below 500 ms`);
  // The processes' times count in hundredths of a second: below one tick over the span, say so.
  const tick = 0.01 / cpuSeconds;
  const share = (x) => (x < tick ? `< ${(tick * 100).toFixed(2)} %` : `${(x * 100).toFixed(2)} %`);
  row('renderer CPU, menu waiting', share(gameCpu), share(referenceCpu),
    `${referenceCpu < tick ? 'n/a      ' : (gameCpu / referenceCpu).toFixed(2).padEnd(9)}        below 5 % of a core`);
  console.log(`site transfer size (gzip -9): ${(packed / 1024).toFixed(1)} KiB (goal below 300 KB)`);
} finally {
  await chrome.close();
  await server.stop();
  rmSync(site, { recursive: true, force: true });
}
