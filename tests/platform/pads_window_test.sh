#!/usr/bin/env bash
# Runs the gamepad tests in a private Xvfb: they open the real program's window.
set -euo pipefail
TESTS=$1
# The tests take seconds (a minute under the thread sanitizer); one stuck is stopped at this.
LIMIT_SECONDS=${IRONFURY_PADS_LIMIT_SECONDS:-240}
source "$(dirname "$0")/../../tools/xvfb.sh"
trap '[ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
start_xvfb 160 199
# SDL's libraries keep allocations for the life of the process, which the leak checker would
# report as the game's (as in the other window tests).
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
status=0
timeout --kill-after=5 "$LIMIT_SECONDS" "$TESTS" || status=$?
case $status in
  0) ;;
  124 | 137) echo "FAIL: the gamepad tests ran past $LIMIT_SECONDS s and were stopped" ;;
  *) echo "FAIL: the gamepad tests failed (status $status)" ;;
esac
exit "$status"
