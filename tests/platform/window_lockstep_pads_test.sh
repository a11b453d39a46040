#!/usr/bin/env bash
# Runs the lockstep window's pad test in a private Xvfb: SDL's dummy video reads no pads.
set -euo pipefail
TESTS=$1
LIMIT_SECONDS=${IRONFURY_PADS_LIMIT_SECONDS:-120}
source "$(dirname "$0")/../../tools/xvfb.sh"
trap '[ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
start_xvfb 160 199
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
status=0
out=$(SDL_VIDEODRIVER=x11 timeout --kill-after=5 "$LIMIT_SECONDS" "$TESTS" --gtest_filter='WindowLockstepIo.APad*' 2>&1) || status=$?
echo "$out"
if [ "$status" -eq 0 ] && ! grep -q '^\[       OK \]' <<<"$out"; then
  echo "FAIL: the pad test did not run (skipped or not found)"
  exit 1
fi
[ "$status" -eq 0 ] || echo "FAIL: the lockstep window's pad test failed (status $status)"
exit "$status"
