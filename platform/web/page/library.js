// The page's functions the program calls: each hands over to the glue in page.js.
mergeInto(LibraryManager.library, {
  ironfury_page_edition: function () {
    return Module['ironfury'].edition === 'it' ? 1 : 0;
  },
  ironfury_page_bind: function (host, title) {
    Module['ironfury'].bind(host, UTF8ToString(title));
  },
  ironfury_page_refresh_ms: function () {
    return Module['ironfury'].refreshMs;
  },
  ironfury_page_present: function (pixels, width, height, x, y, w, h) {
    Module['ironfury'].present(new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4), width, height,
                               x, y, w, h);
  },
  // The one place the program yields to the browser: Asyncify unwinds it and resumes on wake-up.
  ironfury_page_sleep: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module['ironfury'].sleep(ms, wakeUp);
    });
  },
  // Resumes once the browser has painted the picture presented last.
  ironfury_page_paint: function () {
    return Asyncify.handleSleep(function (wakeUp) {
      Module['ironfury'].paint(wakeUp);
    });
  },
  ironfury_page_say: function (line) {
    console.log('Iron Fury: ' + UTF8ToString(line));
  },
  ironfury_audio_rate: function () {
    return Module['ironfury'].audio.rate();
  },
  ironfury_audio_position: function () {
    return Module['ironfury'].audio.position();
  },
  ironfury_audio_play: function (samples, count, first) {
    Module['ironfury'].audio.play(HEAPF32.slice(samples >> 2, (samples >> 2) + count), first);
  },
  ironfury_page_ended: function (status) {
    Module['ironfury'].ended(status);
  },
  ironfury_page_failed: function (message) {
    Module['ironfury'].failed(UTF8ToString(message));
  },
});
