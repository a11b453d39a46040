// Reports the browser site's transfer size: each file as it is and gzip-compressed, and the total.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const site = process.argv[2];
if (!site) {
  console.error('usage: node site_size.mjs SITE_DIR');
  process.exit(2);
}
let files;
try {
  // The compressed copies beside the files are what a server may send instead, not more to load.
  files = readdirSync(site).filter((f) => !f.endsWith('.gz') && statSync(join(site, f)).isFile());
} catch (e) {
  console.error(`site_size: cannot read ${site}: ${e.message}`);
  process.exit(1);
}
if (!files.includes('index.html')) {
  console.error(`site_size: ${site} holds no index.html: build the site first`);
  process.exit(1);
}
let raw = 0;
let packed = 0;
for (const f of files.sort()) {
  const data = readFileSync(join(site, f));
  const gz = gzipSync(data, { level: 9 }).length;
  raw += data.length;
  packed += gz;
  console.log(`${f.padEnd(20)} ${String(data.length).padStart(8)} bytes, ${String(gz).padStart(7)} gzip`);
}
console.log(`${'total'.padEnd(20)} ${String(raw).padStart(8)} bytes, ${String(packed).padStart(7)} gzip (${(packed / 1024).toFixed(1)} KiB)`);
