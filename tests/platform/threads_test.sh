#!/usr/bin/env bash
# The real English program with SDL's dummy video and disk audio drivers: the game thread and
# the audio callback share the sound output through the siren and the logo's jingle; then
# SIGTERM ends it. Built with the thread sanitizer, any report fails the run.
set -euo pipefail
IRONFURY=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export TSAN_OPTIONS="${TSAN_OPTIONS:-} halt_on_error=1 exitcode=66"
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/audio.raw" \
  "$IRONFURY" >"$WORK/out.log" 2>&1 &
PID=$!
sleep 7  # the siren, then the logo and its jingle
kill -TERM "$PID"
status=0
wait "$PID" || status=$?
if grep -q "ThreadSanitizer" "$WORK/out.log" || [ "$status" != 143 ]; then
  cat "$WORK/out.log"
  echo "FAIL: exit status $status"
  exit 1
fi
[ -s "$WORK/audio.raw" ] || { echo "FAIL: the audio device received nothing"; exit 1; }
echo "threads test passed: $(stat -c %s "$WORK/audio.raw") bytes of audio, no report"
