// This browser's CPU, read from /proc: by kind of process, and a process's share by thread.
import { readFileSync, readdirSync } from 'node:fs';
import { sleep } from '../../tests/web/support.mjs';

// Which of the browser's processes `pid` is, from its command line: the browser itself, a page's
// renderer, the GPU and compositing process, the audio service, or another utility.
function processKind(pid) {
  const line = readFileSync(`/proc/${pid}/cmdline`, 'latin1');
  const type = /--type=([a-z-]+)/.exec(line);
  if (!type) return 'browser';
  if (type[1] === 'gpu-process') return 'gpu';
  if (type[1] === 'utility') return /--utility-sub-type=audio\./.test(line) ? 'audio' : 'other';
  return type[1] === 'renderer' ? 'renderer' : 'other';
}
// The browser's own thread that looks at gamepads, counted apart from the rest of the browser.
export const kKinds = ['renderer', 'gpu', 'audio', 'browser', 'pads', 'other'];
function padsThreadTicks(pid) {
  let ticks = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'latin1');
    if (!stat.includes('(Gamepad polling)')) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks;
}

// The browser and every process under it (the renderers, the GPU and audio services), each
// with its kind and CPU seconds so far: only this browser's, whatever else runs on the machine.
function browserProcesses(browserPid) {
  const parents = new Map();
  const times = new Map();
  for (const pid of readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(pid), Number(fields[1]));
      times.set(Number(pid), (Number(fields[11]) + Number(fields[12])) / 100);
    } catch {
      // a process that ended meanwhile
    }
  }
  const found = [];
  for (const [pid, seconds] of times) {
    for (let p = pid, depth = 0; p > 1 && depth < 64; p = parents.get(p) || 0, depth++) {
      if (p !== browserPid) continue;
      try {
        found.push({ pid, kind: processKind(pid), seconds });
      } catch {
        // ended meanwhile
      }
      break;
    }
  }
  return found;
}

// CPU seconds so far of the browser's processes by kind, its gamepad thread apart.
export function browserCpu(browserPid) {
  const seconds = Object.fromEntries(kKinds.map((k) => [k, 0]));
  for (const p of browserProcesses(browserPid)) seconds[p.kind] += p.seconds;
  const pads = padsThreadTicks(browserPid) / 100;
  seconds.pads += pads;
  seconds.browser -= pads;
  return seconds;
}

// Shares of one core over a span, in all and by kind of process.
export function shares(before, after, seconds) {
  const byKind = Object.fromEntries(kKinds.map((k) => [k, (after[k] - before[k]) / seconds]));
  return { all: Object.values(byKind).reduce((a, b) => a + b, 0), byKind };
}

// The browser's processes of one kind (itself among them), by pid.
export function processesOf(browserPid, kind) {
  return browserProcesses(browserPid).filter((p) => p.kind === kind).map((p) => p.pid);
}

// CPU seconds so far of each thread of `pids`, summed by thread name with its digits dropped (a
// pool's workers counted as one): the main thread, the compositor, raster workers...
export function threadCpu(pids) {
  const seconds = {};
  for (const pid of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'latin1');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/[0-9]+$/, '');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        seconds[name] = (seconds[name] || 0) + (Number(fields[11]) + Number(fields[12])) / 100;
      } catch {
        // ended meanwhile
      }
    }
  }
  return seconds;
}

// Shares of one core by thread over a span, the busiest first, those below 0.05 % left out.
export function threadShares(before, after, seconds) {
  return Object.entries(after)
    .map(([name, t]) => [name, (t - (before[name] || 0)) / seconds])
    .filter(([, s]) => s >= 0.0005)
    .sort((a, b) => b[1] - a[1]);
}

// The browser's share of one core while `seconds` pass, by kind of process, and the threads of
// its renderers (the main thread, the compositor...) and of its GPU process (the display's
// compositor), the busiest first.
export async function cpuShare(chrome, seconds) {
  const pid = chrome.browser.process().pid;
  const renderers = processesOf(pid, 'renderer');
  const gpu = processesOf(pid, 'gpu');
  const before = { all: browserCpu(pid), renderer: threadCpu(renderers), gpu: threadCpu(gpu) };
  const start = Date.now();
  await sleep(seconds * 1000);
  const span = (Date.now() - start) / 1000;
  return {
    ...shares(before.all, browserCpu(pid), span),
    threads: { renderer: threadShares(before.renderer, threadCpu(renderers), span), gpu: threadShares(before.gpu, threadCpu(gpu), span) },
  };
}

// A span's busiest threads, as "name share" in % of one core.
export function threadLine(share, most = 5) {
  const list = (t) => t.slice(0, most).map(([n, s]) => `${n} ${(s * 100).toFixed(2)}`).join(', ');
  return `renderer: ${list(share.threads.renderer)} | gpu process: ${list(share.threads.gpu)}`;
}
