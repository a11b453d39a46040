#!/usr/bin/env bash
# Runs gamepad tests in a private Xvfb: they open real windows, and SDL's dummy video reads no
# pads. A run in which no test ran (all skipped, or the filter matched none) fails.
#   pads_window_test.sh TESTS [GTEST_FILTER]
set -euo pipefail
TESTS=$1 FILTER=${2:-*}
# The tests take seconds (a minute under the thread sanitizer); one stuck is stopped at this.
LIMIT_SECONDS=${IRONFURY_PADS_LIMIT_SECONDS:-240}
source "$(dirname "$0")/../../tools/xvfb.sh"
trap '[ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
start_xvfb 160 199
# SDL's libraries keep allocations for the life of the process, which the leak checker would
# report as the game's (as in the other window tests).
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
status=0
out=$(SDL_VIDEODRIVER=x11 timeout --kill-after=5 "$LIMIT_SECONDS" "$TESTS" --gtest_filter="$FILTER" 2>&1) || status=$?
echo "$out"
case $status in
  0) grep -q '^\[       OK \]' <<<"$out" || { echo "FAIL: no gamepad test ran (skipped or not found)"; exit 1; } ;;
  124 | 137) echo "FAIL: the gamepad tests ran past $LIMIT_SECONDS s and were stopped" ;;
  *) echo "FAIL: the gamepad tests failed (status $status)" ;;
esac
exit "$status"
