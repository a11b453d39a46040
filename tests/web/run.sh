#!/usr/bin/env bash
# Runs the browser tests against a built site: run.sh SITE_DIR IRONFURY_REPLAY.
set -euo pipefail
site=$1
replay=$2
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$site/ironfury.wasm" ] || { echo "no browser build in $site: run cmake --preset web && cmake --build --preset web"; exit 1; }
[ -d "$here/node_modules/puppeteer-core" ] || { echo "the browser test's packages are missing: run npm ci in $here"; exit 1; }
[ -x "${IRONFURY_CHROMIUM:-/usr/bin/chromium}" ] || { echo "no Chromium at ${IRONFURY_CHROMIUM:-/usr/bin/chromium}"; exit 1; }
# As root the test turns Chromium's sandbox off; any other user needs one: user namespaces, or the
# setuid helper of chromium-sandbox where those are off.
if [ "$(id -u)" != 0 ] && [ ! -u /usr/lib/chromium/chrome-sandbox ] && ! unshare --user true 2>/dev/null; then
  echo "Chromium has no usable sandbox for this user: install chromium-sandbox (./test does), or run the test as root"
  exit 1
fi
IRONFURY_SITE=$site IRONFURY_REPLAY=$replay exec node --test "$here/browser_test.mjs"
