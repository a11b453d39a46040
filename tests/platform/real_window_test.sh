#!/usr/bin/env bash
# Both programs in a real window under Xvfb: real key events from xdotool, screenshots
# compared with the headless host's pictures of the same moments, and the exit statuses.
set -euo pipefail
IRONFURY=$1 IRONFURY_IT=$2 REPLAY=$3 CHECK=$4
source "$(dirname "$0")/window_test.sh"
window_test_setup 90 130
started=$(date +%s%N)

keys() { for k in "$@"; do xdotool key --delay 60 "$k"; sleep 0.15; done; }
finish() {
  local want=$1 status=0
  timeout 20 tail --pid="$PID" -f /dev/null || fail "the program did not end"
  wait "$PID" || status=$?
  PID=
  [ "$status" = "$want" ] || fail "exit status $status, expected $want: $(cat "$WORK/out.log")"
}

echo "English: title, a key, the menu, Start Game, a few steps, Esc, the menu, Quit"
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

echo "Italian: title, a key, the menu, Esci"
start "$IRONFURY_IT" "Iron Fury V1T"
sleep 1
keys space
sleep 1
compare menu-it it '0.5 Space\n' 2
keys 8 5
finish 0

echo "SIGTERM during the siren ends the program cleanly"
start "$IRONFURY" "Iron Fury V1.1"
sleep 1
kill -TERM "$PID"
finish 143

echo "No display: one line, status 1"
status=0
DISPLAY= "$IRONFURY" 2>"$WORK/err.log" || status=$?
[ "$status" = 1 ] || fail "no display gave status $status"
[ "$(wc -l <"$WORK/err.log")" = 1 ] || fail "no display printed: $(cat "$WORK/err.log")"
echo "  $(cat "$WORK/err.log")"

echo "real-window test passed in $(( ($(date +%s%N) - started) / 1000000 )) ms"
