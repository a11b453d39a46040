// A small static server for the browser build: node serve.mjs SITE_DIR [PORT] [HOST]; port 0 takes a free one.
import { createReadStream } from 'node:fs';
import { realpath, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.webmanifest': 'application/manifest+json',
};

const [siteArg, portArg = '8000', hostArg = '127.0.0.1'] = process.argv.slice(2);
if (!siteArg) {
  console.error('usage: node serve.mjs SITE_DIR [PORT] [HOST]');
  process.exit(2);
}
let site = resolve(siteArg);
const port = Number(portArg);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`serve: ${portArg} is not a port number`);
  process.exit(2);
}
try {
  site = await realpath(site);
  if (!(await stat(join(site, 'index.html'))).isFile()) throw new Error('not a file');
} catch {
  console.error(`serve: ${site} holds no index.html: build the site first (cmake --build --preset web)`);
  process.exit(1);
}

// The file a request names, or nothing when it names none; whether it lies in the site is
// decided on its real path.
function fileOf(url) {
  let path;
  try {
    path = decodeURIComponent(new URL(url, 'http://site').pathname);
  } catch {
    return null;
  }
  if (path.includes('\0')) return null;
  return resolve(site, '.' + path);
}

function acceptsGzip(request) {
  return (request.headers['accept-encoding'] || '')
    .split(',')
    .map((part) => part.trim().split(';'))
    .some(([coding, ...params]) => coding.trim() === 'gzip' && !params.some((p) => /^\s*q\s*=\s*0(\.0*)?\s*$/.test(p)));
}

// FILE.gz beside FILE, inside the site and no older than it; nothing when there is none.
async function compressedCopy(real) {
  try {
    const path = await realpath(real + '.gz');
    if (!path.startsWith(site + sep)) return null;
    const [packed, plain] = await Promise.all([stat(path), stat(real)]);
    return packed.isFile() && packed.mtimeMs >= plain.mtimeMs ? { path, size: packed.size } : null;
  } catch {
    return null;
  }
}

const server = createServer(async (request, response) => {
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405, { Allow: 'GET, HEAD' }).end();
    return;
  }
  let file = fileOf(request.url);
  try {
    if (file && (await stat(file)).isDirectory()) file = join(file, 'index.html');
    // Nothing outside the site: not by "..", not by a link inside it that leads out.
    const real = file && (await realpath(file));
    if (!real || (real !== site && !real.startsWith(site + sep))) throw new Error('outside the site');
    const info = await stat(real);
    if (!info.isFile()) throw new Error('no file');
    // The build's compressed copy, to a browser that takes it; the file itself to the others.
    const packed = acceptsGzip(request) ? await compressedCopy(real) : null;
    response.writeHead(200, {
      'Content-Type': kTypes[extname(file)] || 'application/octet-stream',
      'Content-Length': packed ? packed.size : info.size,
      ...(packed ? { 'Content-Encoding': 'gzip' } : {}),
      Vary: 'Accept-Encoding',
      'Cache-Control': 'no-cache',
      'X-Content-Type-Options': 'nosniff',
    });
    if (request.method === 'HEAD') return response.end();
    createReadStream(packed ? packed.path : real).pipe(response);
  } catch {
    response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('not found\n');
  }
});
server.on('error', (e) => {
  console.error(`serve: cannot listen on ${hostArg}:${port}: ${e.message}`);
  process.exit(1);
});
server.listen(port, hostArg, () => {
  const address = server.address();
  const shown = address.family === 'IPv6' ? `[${address.address}]` : address.address;
  console.log(`Iron Fury is served at http://${shown}:${address.port}/ (Ctrl+C stops)`);
});
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => server.close(() => process.exit(0)));
