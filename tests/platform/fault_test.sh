#!/usr/bin/env bash
# The real programs under faults: SIGTERM during the siren, the logo walk's busy waits, the menu
# and the result sequence's ring (status 143); the window closed (status 0); no audio device
# (paced, silent, one line that says so, a normal end); a match window resized, unmapped and
# mapped again (the picture whole). The cases run at once, each on its own Xvfb display, and
# each ends as soon as the window shows what it must. Prints how long each program took to end.
set -euo pipefail
IRONFURY=$1 IRONFURY_IT=$2 REPLAY=$3 CHECK=$4 CLOSE=$5
source "$(dirname "$0")/window_test.sh"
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

# What the window shows, each a condition for wait_for. The title's yellow strokes are first
# presented at the siren's first wait; the logo's light-blue field covers the screen during the
# walk; the menu's green band lies between its two boxes.
title_shown() { [ "$(window_count 0 0 639 199 14)" -gt 0 ]; }
logo_shown() { [ "$(window_count 0 0 639 199 9)" -gt 100000 ]; }
menu_shown() { [ "$(window_count 51 46 549 149 10)" -gt 10000 ]; }
# The ring's first flood fill blackens fighter 1's health bar, which nothing else takes away
# before the menu, and the ring reaches the middle of the ground's upper rows only after about
# 2 s at the normal speed: a bar gone while that ground still shows is the ring closing, and
# nothing else (the menu leaves the ground's bottom row, so that row is not looked at).
ring_closing() {
  [ "$(window_count 0 0 101 8 4 14)" = 0 ] && [ "$(window_count 280 152 360 180 2 10 6)" -gt 0 ]
}

siren() {
  start "$IRONFURY" "Iron Fury V1.1"
  wait_for "the title" title_shown
  end_with "$1" "$2" "the siren"
}
logo_walk() {
  start "$IRONFURY" "Iron Fury V1.1"
  wait_for "the logo" logo_shown
  end_with "$1" "$2" "the logo walk"
}
menu() {
  start "$IRONFURY" "Iron Fury V1.1"
  wait_for "the title" title_shown
  xdotool key space
  wait_for "the menu" menu_shown
  end_with "$1" "$2" "the menu"
}
# Italian, normal speed: fighter two walks up to 20 pixels from fighter one, whose 20 punches
# knock it out; 24 of them, paced to the punch's 100 ms hold so that none is dropped.
result_ring() {
  start "$IRONFURY_IT" "Iron Fury V1T"
  wait_for "the title" title_shown
  xdotool key space
  wait_for "the menu" menu_shown
  xdotool key 5
  sleep 0.3
  xdotool key --delay 15 $(printf '4 %.0s' $(seq 112))
  xdotool key --delay 130 $(printf 'q %.0s' $(seq 24))
  wait_for "the closing ring" ring_closing
  end_with "$1" "$2" "the result sequence's ring"
}
siren_term() { siren TERM 143; }
siren_close() { siren close 0; }
logo_term() { logo_walk TERM 143; }
logo_close() { logo_walk close 0; }
menu_term() { menu TERM 143; }
menu_close() { menu close 0; }
ring_term() { result_ring TERM 143; }
ring_close() { result_ring close 0; }

resized_match() {
  start "$IRONFURY" "Iron Fury V1.1"
  wait_for "the title" title_shown
  xdotool key space
  wait_for "the menu" menu_shown
  xdotool key 5; sleep 0.5; xdotool key s s 4; sleep 1
  local script='0.5 Space\n2 5\n3 s\n3.1 s\n3.2 4\n'
  xdotool windowsize --sync "$WID" 800 500; sleep 0.5
  compare resized en "$script" 4
  xdotool windowunmap --sync "$WID"; sleep 0.3; xdotool windowmap --sync "$WID"; sleep 0.5
  compare mapped-again en "$script" 4
  xdotool windowsize --sync "$WID" 1280 960; sleep 0.5
  compare full-size en "$script" 4
  end_with close 0 "the match"
}

# No audio device, by a driver that does not exist or a sound card that does not: the game keeps
# its pace in silence, says so in one line and nothing else, and ends normally.
silent() {
  local what=$1
  shift
  env "$@" "$IRONFURY" >"$WORK/out.log" 2>&1 &
  PID=$!
  WID=$(timeout 20 xdotool search --sync --name "Iron Fury V1.1" | head -1) || fail "no window: $(cat "$WORK/out.log")"
  xdotool windowfocus --sync "$WID"
  sleep 2
  compare silent-title en '' 2  # still the title and its siren after 2 s: the tones keep time
  xdotool key space
  wait_for "the menu" menu_shown
  xdotool key 8; sleep 0.3; xdotool key 5
  timeout "$END_BOUND_S" tail --pid="$PID" -f /dev/null || fail "Quit did not end the silent game"
  local status=0
  wait "$PID" || status=$?
  PID=
  [ "$status" = 0 ] || fail "the silent game ended with status $status: $(cat "$WORK/out.log")"
  local said
  said=$(cat "$WORK/out.log")
  [ "$said" = "$(basename "$IRONFURY"): no audio device: playing without sound" ] ||
    fail "$what: the program printed, instead of one line about the missing device:"$'\n'"$said"
  echo "  $what: Quit, status 0, printed: $said"
}
no_driver() { silent "no such audio driver" SDL_AUDIODRIVER=no-such-driver; }
no_card() { silent "no such sound card" SDL_AUDIODRIVER=alsa ALSA_CARD=no-such-card; }

CASES=(siren_term siren_close logo_term logo_close menu_term menu_close ring_term ring_close resized_match
  no_driver no_card)
window_test_setup ${#CASES[@]} 60 89
run_cases "${CASES[@]}"
echo "fault test passed"
