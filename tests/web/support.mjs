// Test support for the browser build: the site's server, the system browser, and the headless host's pictures.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';
import { inflateSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
export const kSource = join(here, '..', '..');
export const kWidth = 640;
export const kHeight = 200;

// What the test needs from outside, or one line saying what is missing.
export function settings() {
  const site = process.env.IRONFURY_SITE;
  const replay = process.env.IRONFURY_REPLAY;
  if (!site || !replay) throw new Error('set IRONFURY_SITE (build/web/site) and IRONFURY_REPLAY (ironfury-replay)');
  return { site, replay, chromium: process.env.IRONFURY_CHROMIUM || '/usr/bin/chromium' };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, Math.max(0, ms)));
export { sleep };

// The project's own server on a free port of 127.0.0.1.
export async function startServer(site) {
  const server = spawn(process.execPath, [join(kSource, 'tools', 'web', 'serve.mjs'), site, '0', '127.0.0.1'], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server did not start: ${output}`)), 10000);
    const read = (chunk) => {
      output += chunk;
      const m = output.match(/http:\/\/127\.0\.0\.1:\d+\//);
      if (m) clearTimeout(timer), resolve(m[0]);
    };
    server.stdout.on('data', read);
    server.stderr.on('data', (chunk) => (output += chunk));
    server.on('exit', (code) => reject(new Error(`the server ended with status ${code}: ${output}`)));
  });
  return {
    url,
    stop: () =>
      new Promise((resolve) => {
        server.once('exit', resolve);
        server.kill('SIGTERM');
      }),
  };
}

// The system Chromium, headless, with a fresh profile that is removed at close.
export async function launchBrowser(chromium) {
  const profile = mkdtempSync(join(tmpdir(), 'ironfury-chromium-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // The cases run side by side in pages of one browser: none may be slowed as a background tab.
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
    '--disable-backgrounding-occluded-windows',
    `--user-data-dir=${profile}`,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  // Loaded here, so the tests that need no browser need no packages either.
  const { default: puppeteer } = await import('puppeteer-core');
  const browser = await puppeteer.launch({ executablePath: chromium, headless: true, args });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A picture written by ironfury-replay: 8-bit indexed, palette entry n is colour n.
export function readScreenPng(path) {
  const png = readFileSync(path);
  const idat = [];
  let width = 0;
  let height = 0;
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 3 || data[12] !== 0) throw new Error(`${path}: not an 8-bit indexed picture`);
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    at += 12 + length;
  }
  if (width !== kWidth || height !== kHeight) throw new Error(`${path}: ${width} x ${height}, not the screen`);
  const rows = inflateSync(Buffer.concat(idat));
  const out = new Uint8Array(width * height);
  for (let y = 0; y < height; y++) {
    const row = rows.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    const filter = rows[y * (width + 1)];
    if (filter > 4) throw new Error(`${path}: filter ${filter} in row ${y}`);
    const at = y * width;
    for (let x = 0; x < width; x++) {
      const left = x > 0 ? out[at + x - 1] : 0;
      const up = y > 0 ? out[at - width + x] : 0;
      const corner = x > 0 && y > 0 ? out[at - width + x - 1] : 0;
      const predicted =
        filter === 0 ? 0 : filter === 1 ? left : filter === 2 ? up : filter === 3 ? (left + up) >> 1 : paeth(left, up, corner);
      out[at + x] = (row[x] + predicted) & 0xff;
    }
  }
  return out;
}

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The headless host's pictures of one run: `keys` as [seconds, key name] pairs, one picture per
// time. Runs beside the browser, so the pages keep their real time meanwhile.
export async function headlessPictures(replay, edition, keys, times) {
  const work = mkdtempSync(join(tmpdir(), 'ironfury-replay-'));
  try {
    const script = join(work, 'keys');
    writeFileSync(script, keys.map(([t, name]) => `${t.toFixed(3)} ${name}\n`).join(''));
    const until = Math.max(...times) + 1;
    const args = ['game', '--edition', edition, '--keys', script, '--until', String(until)];
    times.forEach((t, i) => args.push('--dump', `${t.toFixed(3)}=${join(work, `${i}.png`)}`));
    const run = spawn(replay, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    run.stdout.on('data', (chunk) => (output += chunk));
    run.stderr.on('data', (chunk) => (output += chunk));
    const status = await new Promise((resolve, reject) => {
      run.on('error', reject);
      run.on('close', resolve);
    });
    if (status !== 0 && !/stopped at/.test(output)) throw new Error(`ironfury-replay failed (${status}): ${output}`);
    return await decodeAside(times.map((_, i) => join(work, `${i}.png`)));
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

// Decoding hundreds of pictures takes a second: on a thread of its own, so it does not hold up
// the keys and checks of the pages meanwhile.
function decodeAside(paths) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL(import.meta.url), { workerData: { decode: paths } });
    worker.once('message', (m) => (m.error ? reject(new Error(m.error)) : resolve(m.pictures)));
    worker.once('error', reject);
    worker.once('exit', (code) => code !== 0 && reject(new Error(`the decoding thread ended with status ${code}`)));
  });
}

if (!isMainThread && workerData && workerData.decode) {
  try {
    const pictures = workerData.decode.map(readScreenPng);
    parentPort.postMessage({ pictures }, pictures.map((p) => p.buffer));
  } catch (e) {
    parentPort.postMessage({ error: e.message });
  }
}

// Where two pictures first differ, for a failure's message; null when they are equal.
export function firstDifference(a, b) {
  for (let i = 0; i < kWidth * kHeight; i++) {
    if (a[i] !== b[i]) return { x: i % kWidth, y: Math.floor(i / kWidth), expected: a[i], actual: b[i] };
  }
  return null;
}

// A short name for a picture, the same in the page (which gets this function's text) and here:
// FNV-1a over its bytes.
export function pictureHash(p) {
  let h = 0x811c9dc5;
  for (let i = 0; i < p.length; i++) h = Math.imul(h ^ p[i], 0x01000193) >>> 0;
  return h;
}

export function pictureKey(p) {
  return Buffer.from(p).toString('base64');
}

// The browser's key for a key name of the replay scripts.
export function browserKey(name) {
  return { Space: 'Space', Esc: 'Escape', Enter: 'Enter' }[name] || name;
}
