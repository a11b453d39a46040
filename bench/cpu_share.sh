#!/usr/bin/env bash
# CPU share of the real ironfury under Xvfb in four states, beside two references measured
# the same way in the same run: a naive tight loop (what the game's own loops would cost
# unchecked) and a loop of 1 ms sleeps (the least any program waking once a millisecond costs).
#
# Usage: bench/cpu_share.sh IRONFURY SLEEP_LOOP [SECONDS]
set -euo pipefail
IRONFURY=$1
SLEEP_LOOP=$2
SECONDS_PER_STATE=${3:-10}
WORK=$(mktemp -d)
XVFB_PID=
GAME_PID=
cleanup() {
  [ -n "$GAME_PID" ] && kill "$GAME_PID" 2>/dev/null || true
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

source "$(dirname "$0")/../tools/xvfb.sh"
start_xvfb 140 180
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

TICKS=$(getconf CLK_TCK)
# CPU seconds (user + system, all threads) the process has used so far.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Measures process $1 for $2 seconds; prints the share of one core in percent.
share() {
  local pid=$1 seconds=$2 t0 c0 t1 c1
  t0=$(now_ms); c0=$(cpu_ticks "$pid")
  sleep "$seconds"
  t1=$(now_ms); c1=$(cpu_ticks "$pid")
  awk -v c=$((c1 - c0)) -v hz="$TICKS" -v ms=$((t1 - t0)) 'BEGIN { printf "%.2f", 100 * c / hz / (ms / 1000) }'
}

start_game() {
  "$IRONFURY" >"$WORK/game.log" 2>&1 &
  GAME_PID=$!
  WID=$(timeout 20 xdotool search --sync --name "Iron Fury" | head -1)
  xdotool windowfocus --sync "$WID"
}
stop_game() {
  kill -TERM "$GAME_PID" 2>/dev/null || true
  wait "$GAME_PID" 2>/dev/null || true
  GAME_PID=
}

bash -c 'while :; do :; done' &
LOOP_PID=$!
reference=$(share "$LOOP_PID" "$SECONDS_PER_STATE")
kill "$LOOP_PID"
"$SLEEP_LOOP" &
LOOP_PID=$!
floor=$(share "$LOOP_PID" "$SECONDS_PER_STATE")
kill "$LOOP_PID"

# The siren lasts about 4.5 s from the start: measure 3.5 s of it in as many runs as needed.
siren_runs=$(( (SECONDS_PER_STATE * 2 + 6) / 7 ))
siren_total=0
for _ in $(seq "$siren_runs"); do
  start_game
  sleep 0.5
  siren_total=$(awk -v a="$siren_total" -v b="$(share "$GAME_PID" 3.5)" 'BEGIN { print a + b }')
  stop_game
done
siren=$(awk -v t="$siren_total" -v n="$siren_runs" 'BEGIN { printf "%.2f", t / n }')

# With no key the title gives way to the logo, whose walk lasts about 21 s.
start_game
sleep 6
walk=$(share "$GAME_PID" "$SECONDS_PER_STATE")
# The menu's jingle and the match's opening are over after 3 s.
xdotool key space
sleep 3
menu=$(share "$GAME_PID" "$SECONDS_PER_STATE")
xdotool key 5
sleep 3
match=$(share "$GAME_PID" "$SECONDS_PER_STATE")
memory=$(awk '/VmHWM|VmRSS/ { printf "%s %d MiB  ", $1, $2 / 1024 }' "/proc/$GAME_PID/status")
stop_game

printf '%-28s %8s %12s %16s %15s\n' "state (% of one core)" "game" "tight loop" "game/tight loop" "1 ms sleep loop"
for state in "siren:$siren" "logo walk:$walk" "menu waiting for a key:$menu" "match, nobody at the keys:$match"; do
  printf '%-28s %8s %12s %16s %15s\n' "${state%%:*}" "${state##*:}" "$reference" \
    "$(awk -v a="${state##*:}" -v b="$reference" 'BEGIN { printf "%.3f", a / b }')" "$floor"
done
echo "resident memory after the four states: $memory"
