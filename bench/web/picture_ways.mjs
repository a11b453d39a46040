// Bare pages side by side in one browser: what each way of showing a changing 640 x 200 picture
// costs this browser, split by process and by the renderer's and GPU process's threads; and what
// a gamepad listener alone costs an idle page, shown, hidden, and once removed.
// Usage: node bench/web/picture_ways.mjs [SECONDS] [--rate N] [--ways a,b,...]
import { copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { kSource, launchBrowser, sleep, startServer } from '../../tests/web/support.mjs';
import { cpuShare, kKinds, threadLine } from './browser_cpu.mjs';

const kAllWays = ['scaled', 'native', 'drawn', 'bitmap', 'webgl', 'offscreen'];
function options(argv) {
  const o = { seconds: 10, rate: 28, ways: kAllWays };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--rate') o.rate = Number(argv[++i]);
    else if (argv[i] === '--ways') o.ways = argv[++i].split(',');
    else o.seconds = Number(argv[i]);
  }
  if (!(o.seconds > 0) || !(o.rate > 0) || o.ways.some((w) => !kAllWays.includes(w))) {
    console.error(`usage: node bench/web/picture_ways.mjs [SECONDS] [--rate N] [--ways ${kAllWays.join(',')}]`);
    process.exit(2);
  }
  return o;
}
const o = options(process.argv.slice(2));
const viewport = { width: 1280, height: 960, deviceScaleFactor: 1 };

// The pages served from a folder of their own, as the server asks for an index.
const root = mkdtempSync(join(tmpdir(), 'ironfury-picture-ways-'));
for (const name of ['picture.html', 'index.html']) copyFileSync(join(kSource, 'bench', 'web', 'picture.html'), join(root, name));
const server = await startServer(root);
const chrome = await launchBrowser(process.env.IRONFURY_CHROMIUM || '/usr/bin/chromium');

async function opened(query) {
  const page = await chrome.browser.newPage();
  await page.setViewport(viewport);
  const problems = [];
  page.on('pageerror', (e) => problems.push(e.message));
  await page.goto(`${server.url}picture.html?${query}`, { waitUntil: 'load' });
  await sleep(1500);
  if (problems.length || !(await page.evaluate(() => !!window.pictureWay))) {
    throw new Error(`the page ${query} did not run: ${problems.join('; ') || 'no picture shown'}`);
  }
  return page;
}

const rows = [];
let failure = null;
try {
  const blank = await chrome.browser.newPage(); // the one page left open between cases
  for (const way of o.ways) {
    const page = await opened(`way=${way}&rate=${o.rate}`);
    const changesBefore = await page.evaluate(() => window.pictureWay.changes);
    const m = await cpuShare(chrome, o.seconds);
    const changes = (await page.evaluate(() => window.pictureWay.changes)) - changesBefore;
    rows.push({ name: `${way}, ${o.rate} changes a second`, cpu: m, note: `${(changes / o.seconds).toFixed(1)} changes/s` });
    await page.close();
  }
  for (const [name, query] of [
    ['idle, no gamepad listener', 'way=native&rate=0'],
    ['idle, a gamepad listener', 'way=native&rate=0&pads=listen'],
    ['idle, the listener removed', 'way=native&rate=0&pads=removed'],
    ['idle, the pads asked for once', 'way=native&rate=0&pads=asked'],
  ]) {
    const page = await opened(query);
    rows.push({ name, cpu: await cpuShare(chrome, o.seconds), note: '' });
    await page.close();
  }
  // A listening page behind another tab.
  const page = await opened('way=native&rate=0&pads=listen');
  await blank.bringToFront();
  await sleep(1000);
  const state = await page.evaluate(() => document.visibilityState);
  rows.push({ name: 'idle, a gamepad listener, behind a tab', cpu: await cpuShare(chrome, o.seconds), note: `page ${state}` });
  await page.close();
  await blank.close();
} catch (e) {
  failure = e.message;
} finally {
  await chrome.close();
  await server.stop();
  rmSync(root, { recursive: true, force: true });
}
if (failure) {
  console.error(`picture_ways: ${failure}`);
  process.exit(1);
}

const pct = (x) => (x * 100).toFixed(2);
const row = (cells) => console.log(cells.map((c, i) => String(c).padEnd(i === 0 ? 42 : 10)).join(''));
console.log(`this browser's CPU, % of one core, ${o.seconds} s a case, viewport ${viewport.width}x${viewport.height}`);
row(['case', 'all', ...kKinds, 'note']);
for (const r of rows) row([r.name, pct(r.cpu.all), ...kKinds.map((k) => pct(r.cpu.byKind[k])), r.note]);
console.log('threads (renderer | gpu process), % of one core');
for (const r of rows) console.log(`${r.name}: ${threadLine(r.cpu)}`);
