// The site's static server: the site's files with their types, nothing outside it, nothing but reads.
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gunzipSync, gzipSync } from 'node:zlib';
import { after, before, test } from 'node:test';
import { startServer } from './support.mjs';

let root;
let server;
before(async () => {
  root = mkdtempSync(join(tmpdir(), 'ironfury-serve-'));
  const site = join(root, 'site');
  mkdirSync(join(site, 'sub'), { recursive: true });
  writeFileSync(join(site, 'index.html'), '<!doctype html>');
  writeFileSync(join(site, 'ironfury.wasm'), Buffer.from([0, 0x61, 0x73, 0x6d]));
  writeFileSync(join(site, 'page.js'), '// page');
  writeFileSync(join(site, 'page.js.gz'), gzipSync('// page'));
  writeFileSync(join(site, 'old.js'), '// newer than its copy');
  writeFileSync(join(site, 'old.js.gz'), gzipSync('// stale'));
  utimesSync(join(site, 'old.js.gz'), new Date(0), new Date(0));
  writeFileSync(join(root, 'secret.gz'), gzipSync('secret'));
  writeFileSync(join(site, 'leak.js'), '// plain');
  symlinkSync(join(root, 'secret.gz'), join(site, 'leak.js.gz'));
  writeFileSync(join(site, 'sub', 'index.html'), 'sub');
  writeFileSync(join(root, 'secret'), 'secret');
  symlinkSync(join(root, 'secret'), join(site, 'link'));
  server = await startServer(site);
});
after(async () => {
  if (server) await server.stop();
  rmSync(root, { recursive: true, force: true });
});

// Sends `path` as written (no normalising), returns the status, the type and the body.
function fetchRaw(method, path, headers = {}) {
  const url = new URL(server.url);
  return new Promise((resolve, reject) => {
    const r = request({ host: url.hostname, port: url.port, method, path, headers }, (response) => {
      const parts = [];
      response.on('data', (c) => parts.push(c));
      response.on('end', () => {
        const raw = Buffer.concat(parts);
        const encoding = response.headers['content-encoding'];
        const length = Number(response.headers['content-length']);
        resolve({
          status: response.statusCode,
          type: response.headers['content-type'],
          encoding,
          lengthRight: method === 'HEAD' || Number.isNaN(length) || length === raw.length,
          body: (encoding === 'gzip' ? gunzipSync(raw) : raw).toString('latin1'),
        });
      });
    });
    r.on('error', reject);
    r.end();
  });
}

test('serves the site with each file\'s type and refuses what lies outside it', async () => {
  const cases = [
    ['GET', '/', 200, 'text/html; charset=utf-8', '<!doctype html>'],
    ['GET', '/?edition=it', 200, 'text/html; charset=utf-8', '<!doctype html>'],
    ['GET', '/ironfury.wasm', 200, 'application/wasm', '\0asm'],
    ['GET', '/page.js', 200, 'text/javascript; charset=utf-8', '// page'],
    ['GET', '/sub/', 200, 'text/html; charset=utf-8', 'sub'],
    ['HEAD', '/page.js', 200, 'text/javascript; charset=utf-8', ''],
    ['GET', '/missing.js', 404, 'text/plain; charset=utf-8', 'not found\n'],
    ['GET', '/../secret', 404, 'text/plain; charset=utf-8', 'not found\n'],
    ['GET', '/%2e%2e/secret', 404, 'text/plain; charset=utf-8', 'not found\n'],
    ['GET', '/sub/..%2f..%2fsecret', 404, 'text/plain; charset=utf-8', 'not found\n'],
    ['GET', '/link', 404, 'text/plain; charset=utf-8', 'not found\n'],
    ['GET', '/%00', 404, 'text/plain; charset=utf-8', 'not found\n'],
    ['POST', '/', 405, undefined, ''],
  ];
  for (const [method, path, status, type, body] of cases) {
    const r = await fetchRaw(method, path);
    assert.deepEqual([r.status, r.type, r.body], [status, type, body], `${method} ${path}`);
  }
});

test('sends the compressed copy to a browser that takes gzip, the plain file to the others', async () => {
  const cases = [
    ['/page.js', { 'Accept-Encoding': 'gzip, deflate, br' }, 'gzip', '// page'],
    ['/page.js', { 'Accept-Encoding': 'deflate' }, undefined, '// page'],
    ['/page.js', { 'Accept-Encoding': 'gzip;q=0' }, undefined, '// page'],
    ['/page.js', {}, undefined, '// page'],
    ['/ironfury.wasm', { 'Accept-Encoding': 'gzip' }, undefined, '\0asm'], // no copy
    ['/old.js', { 'Accept-Encoding': 'gzip' }, undefined, '// newer than its copy'],
    ['/leak.js', { 'Accept-Encoding': 'gzip' }, undefined, '// plain'],
  ];
  for (const [path, headers, encoding, body] of cases) {
    const r = await fetchRaw('GET', path, headers);
    assert.deepEqual([r.status, r.encoding, r.body, r.lengthRight], [200, encoding, body, true], `${path} ${JSON.stringify(headers)}`);
  }
});
