#!/usr/bin/env bash
# The real programs under faults: SIGTERM during the siren, the logo walk's busy waits, the menu
# and the result sequence (status 143); the window closed (status 0); no audio device (paced,
# silent, a normal end); a match window resized, unmapped and mapped again (the picture whole).
# Prints how long each program took to end after the signal or the close.
set -euo pipefail
IRONFURY=$1 IRONFURY_IT=$2 REPLAY=$3 CHECK=$4 CLOSE=$5
source "$(dirname "$0")/window_test.sh"
window_test_setup 60 89
readonly END_BOUND_S=5  # generous: the game ends at its next yield point, within milliseconds

# Ends the program with `how` (a signal name, or close) and checks its status and how soon it ended.
end_with() {
  local how=$1 want=$2 what=$3 status=0 t0
  t0=$(date +%s%N)
  if [ "$how" = close ]; then "$CLOSE" "$WID"; else kill -"$how" "$PID"; fi
  for _ in $(seq $((END_BOUND_S * 100))); do kill -0 "$PID" 2>/dev/null || break; sleep 0.01; done
  kill -0 "$PID" 2>/dev/null && fail "$what: still running ${END_BOUND_S} s after $how"
  wait "$PID" || status=$?
  PID=
  [ "$status" = "$want" ] || fail "$what: exit status $status, expected $want: $(cat "$WORK/out.log")"
  echo "  $what: $how, status $status, ended after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
}

echo "Ending at every kind of yield point"
start "$IRONFURY" "Iron Fury V1.1"; sleep 1.5
end_with TERM 143 "the siren"
start "$IRONFURY" "Iron Fury V1.1"; sleep 1.5
end_with close 0 "the siren"
start "$IRONFURY" "Iron Fury V1.1"; sleep 8  # the siren is over after about 4.6 s; the walk lasts 21 s
end_with TERM 143 "the logo walk"
start "$IRONFURY" "Iron Fury V1.1"; sleep 8
end_with close 0 "the logo walk"
start "$IRONFURY" "Iron Fury V1.1"; sleep 1; xdotool key space; sleep 1
end_with TERM 143 "the menu"
start "$IRONFURY" "Iron Fury V1.1"; sleep 1; xdotool key space; sleep 1
end_with close 0 "the menu"

echo "A match window resized, unmapped and mapped again"
start "$IRONFURY" "Iron Fury V1.1"; sleep 1; xdotool key space; sleep 1
xdotool key 5; sleep 0.5; xdotool key s s 4; sleep 1
script='0.5 Space\n2 5\n3 s\n3.1 s\n3.2 4\n'
xdotool windowsize --sync "$WID" 800 500; sleep 0.5
compare resized en "$script" 4
xdotool windowunmap --sync "$WID"; sleep 0.3; xdotool windowmap --sync "$WID"; sleep 0.5
compare mapped-again en "$script" 4
xdotool windowsize --sync "$WID" 1280 960; sleep 0.5
compare full-size en "$script" 4
end_with close 0 "the match"

echo "The result sequence (Italian, slowest speed: about 15 s of closing ring after the knock-out)"
# Fighter two walks up to fighter one, then 20 punches knock it out.
knock_out() {
  start "$IRONFURY_IT" "Iron Fury V1T"; sleep 0.5
  xdotool key space; sleep 0.5
  for k in 2 2 4 4 8 8 5; do xdotool key "$k"; sleep 0.2; done
  sleep 0.5
  for _ in $(seq 112); do xdotool key 4; sleep 0.03; done
  for _ in $(seq 24); do xdotool key q; sleep 0.6; done
  sleep 3
}
knock_out
end_with TERM 143 "the result sequence"
knock_out
end_with close 0 "the result sequence"

echo "No audio device: the game keeps its pace in silence and ends normally"
SDL_AUDIODRIVER=no-such-driver start "$IRONFURY" "Iron Fury V1.1"; sleep 2
compare silent-title en '' 2  # still the title and its siren after 2 s: the tones keep time
xdotool key space; sleep 1; xdotool key 8; sleep 0.3; xdotool key 5
timeout "$END_BOUND_S" tail --pid="$PID" -f /dev/null || fail "Quit did not end the silent game"
status=0; wait "$PID" || status=$?; PID=
[ "$status" = 0 ] || fail "the silent game ended with status $status"
echo "  no audio device: Quit, status 0"
echo "fault test passed"
