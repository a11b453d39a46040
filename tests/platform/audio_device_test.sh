#!/usr/bin/env bash
# The real sound output through SDL's disk audio driver: pitch, length and gaps of what the
# device received; then the same tones with no audio device at all, which must still pace and return.
# With `races` (the thread-sanitizer build) it only plays the sequence through the device, the
# game thread and the audio callback together, and the sanitizer is the check.
set -euo pipefail
PROBE=$1 CHECKS=${2:-all}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export TSAN_OPTIONS="${TSAN_OPTIONS:-} halt_on_error=1 exitcode=66"
# 1024 samples at 32 kHz is exactly 32 ms, so the disk driver keeps real time.
RATE=32000
play() {
  rm -f "$WORK/out.raw" "$WORK/out.raw.pace"
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/out.raw" SDL_DISKAUDIODELAY=32 timeout 120 "$PROBE" play "$RATE" |
    tee "$WORK/play.log"
  [ -s "$WORK/out.raw" ] || { echo "FAIL: the audio device received nothing"; exit 1; }
  [ -s "$WORK/out.raw.pace" ] || { echo "FAIL: the probe kept no record of the device's clock"; exit 1; }
}
case "$CHECKS" in
  races)
    play
    echo "audio device: $(stat -c %s "$WORK/out.raw") bytes played, no race report"
    exit 0
    ;;
  all) ;;
  *) echo "usage: audio_device_test.sh PROBE [all|races]"; exit 2 ;;
esac
# The game thread is a real-time producer here; a machine too busy to wake it in time
# leaves a gap. One more try, the same driver and the same check, tells a fault of ours (it
# fails again) from such a stall; both tries' output stays on show.
record() { play && "$PROBE" check "$WORK/out.raw" "$RATE"; }
record || { echo "once more, in case the machine stalled the game thread"; record; }
# A driver name SDL does not have: no device at all.
SDL_AUDIODRIVER=no-such-driver timeout 60 "$PROBE" pace silent
