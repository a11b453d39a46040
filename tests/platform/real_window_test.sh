#!/usr/bin/env bash
# Both programs in a real window under Xvfb: real key events from xdotool, screenshots
# compared with the headless host's pictures of the same moments, and the exit statuses; and
# what the program says when no display can be had. The cases run at once, each on its own display.
set -euo pipefail
IRONFURY=$1 IRONFURY_IT=$2 REPLAY=$3 CHECK=$4
source "$(dirname "$0")/window_test.sh"
started=$(date +%s%N)

keys() { for k in "$@"; do xdotool key --delay 60 "$k"; sleep 0.15; done; }
finish() {
  local want=$1 status=0
  timeout 20 tail --pid="$PID" -f /dev/null || fail "the program did not end"
  wait "$PID" || status=$?
  PID=
  [ "$status" = "$want" ] || fail "exit status $status, expected $want: $(cat "$WORK/out.log")"
}

english() {
  echo "title, a key, the menu, Start Game, a few steps, Esc, the menu, Quit"
  start "$IRONFURY" "Iron Fury V1.1"
  sleep 1
  keys space
  sleep 1
  compare menu en '0.5 Space\n' 2
  keys 5 s s 6
  sleep 1
  compare match en '0.5 Space\n2 5\n3 s\n3.1 s\n3.2 6\n' 4
  keys Escape 8 5
  finish 0
}

italian() {
  echo "title, a key, the menu, Esci"
  start "$IRONFURY_IT" "Iron Fury V1T"
  sleep 1
  keys space
  sleep 1
  compare menu-it it '0.5 Space\n' 2
  keys 8 5
  finish 0
}

accents() {
  echo "Italian: accented keys end the title and leave the controls screen"
  # Xvfb may keep its own layout whatever setxkbmap says; xdotool then types the characters on a
  # spare key, which reaches the game the same way: as the desktop's text for a key press.
  if setxkbmap it 2>/dev/null && setxkbmap -query | grep -q '^layout: *it$'; then
    echo "  the Italian layout is in force"
  else
    echo "  this X server keeps its layout: the accented characters go on a spare key"
  fi
  start "$IRONFURY_IT" "Iron Fury V1T"
  sleep 1
  keys agrave
  sleep 1
  compare accent-title it '0.5 Space\n' 2
  keys 2 5
  sleep 1
  keys ograve
  sleep 1
  compare accent-controls it '0.5 Space\n1 2\n1.1 5\n1.5 Space\n' 3
  keys egrave 8 8 5
  finish 0
}

altgr() {
  echo "AltGr held (the key code of ISO_Level3_Shift) types its character: it ends the title"
  start "$IRONFURY" "Iron Fury V1.1"
  sleep 1
  # The key beside P has no third level here: with AltGr it still types its bracket, as text.
  xdotool keydown ISO_Level3_Shift
  sleep 0.1
  xdotool key bracketleft
  sleep 0.1
  xdotool keyup ISO_Level3_Shift
  sleep 1
  compare altgr-title en '0.5 Space\n' 2
  keys 8 5
  finish 0
}

sigterm() {
  echo "SIGTERM during the siren ends the program cleanly"
  start "$IRONFURY" "Iron Fury V1.1"
  sleep 1
  kill -TERM "$PID"
  finish 143
}

# No display to be had: status 1 and one line on stderr that says what was tried (SDL's reason may follow).
no_display() {
  local dead
  dead=":$(( ${DISPLAY#:} + 1000 ))"  # a display number no server of ours has
  # environment | the line expected
  while IFS='|' read -r environment want; do
    local status=0
    # shellcheck disable=SC2086
    env $environment "$IRONFURY" >"$WORK/out.log" 2>"$WORK/err.log" || status=$?
    [ "$status" = 1 ] || fail "with $environment: status $status, expected 1"
    [ "$(wc -l <"$WORK/err.log")" = 1 ] && [[ "$(cat "$WORK/err.log")" == "$(basename "$IRONFURY"): $want"* ]] ||
      fail "with $environment, stderr was:"$'\n'"$(cat "$WORK/err.log")"$'\n'"expected one line beginning: $want"
    echo "  $environment: $(cat "$WORK/err.log")"
  done <<CASES
DISPLAY= WAYLAND_DISPLAY=|cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)
DISPLAY=$dead WAYLAND_DISPLAY=|cannot open a window: no display answered (tried DISPLAY=$dead)
CASES
}

window_test_setup 6 90 130
run_cases english italian accents altgr sigterm no_display
echo "real-window test passed in $(( ($(date +%s%N) - started) / 1000000 )) ms"
