#!/usr/bin/env bash
# Runs the window-at-rest tests in a private Xvfb: they open the real program's window.
set -euo pipefail
TESTS=$1
source "$(dirname "$0")/../../tools/xvfb.sh"
trap '[ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
start_xvfb 200 239
# SDL's libraries keep allocations for the life of the process (as in the other window tests).
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
"$TESTS"
