#!/usr/bin/env bash
# The real sound output through SDL's disk audio driver: pitch, length and gaps of what the
# device received; then the same tones with no audio device at all, which must still pace and return.
set -euo pipefail
PROBE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# 1024 samples at 32 kHz is exactly 32 ms, so the disk driver keeps real time.
RATE=32000
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$WORK/out.raw" SDL_DISKAUDIODELAY=32 timeout 60 "$PROBE" play "$RATE"
"$PROBE" check "$WORK/out.raw" "$RATE"
SDL_AUDIODRIVER=none timeout 60 "$PROBE" pace || SDL_AUDIODRIVER=dummy_none timeout 60 "$PROBE" pace
