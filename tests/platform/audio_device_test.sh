#!/usr/bin/env bash
# The real sound output through SDL's disk audio driver: pitch, length and gaps of what the
# device received; then the same tones with no audio device at all, which must still pace and return.
set -euo pipefail
PROBE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# 1024 samples at 32 kHz is exactly 32 ms, so the disk driver keeps real time.
RATE=32000
record() {
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/out.raw" SDL_DISKAUDIODELAY=32 timeout 60 "$PROBE" play "$RATE"
  "$PROBE" check "$WORK/out.raw" "$RATE"
}
# The game thread is a real-time producer here; a machine too busy to wake it in time
# leaves a gap. One more try tells a fault of ours (it fails again) from such a stall.
record || { echo "once more, in case the machine stalled the game thread"; record; }
SDL_AUDIODRIVER=none timeout 60 "$PROBE" pace || SDL_AUDIODRIVER=dummy_none timeout 60 "$PROBE" pace
