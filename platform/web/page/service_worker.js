// Keeps the site for a visit without a network: each file fresh from the server when it answers,
// the copy kept from the last visit when it does not.
'use strict';

const kCache = 'ironfury-site';

self.addEventListener('install', () => self.skipWaiting());
self.addEventListener('activate', (e) => e.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (e) => {
  const request = e.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // Past the browser's own cache, so the program's .js and .wasm never come from two builds; a
  // navigation's request may not be remade, and the browser checks a page it navigates to anyway.
  const fresh = request.mode === 'navigate' ? request : new Request(request, { cache: 'no-cache' });
  e.respondWith(
    fetch(fresh)
      .then((response) => {
        if (response.ok) {
          const copy = response.clone();
          // Held open until kept, so a worker stopped mid-visit leaves no half-kept file.
          e.waitUntil(caches.open(kCache).then((cache) => cache.put(request, copy)));
        }
        return response;
      })
      .catch(() => caches.open(kCache).then((cache) => cache.match(request, { ignoreSearch: true })).then((kept) => kept || Response.error()))
  );
});
