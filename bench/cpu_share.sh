#!/usr/bin/env bash
# CPU share of the real ironfury under Xvfb in four states, beside two references measured
# the same way in the same run: a naive tight loop (what the game's own loops would cost
# unchecked) and a loop of 1 ms sleeps (what a program waking once a millisecond costs).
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

# Nanoseconds on a processor (all threads of process $1) so far, from the scheduler's own account.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.0f", ns }'; }
now_ns() { date +%s%N; }

# Measures process $1 for $2 seconds; prints the share of one core in percent.
share() {
  local pid=$1 seconds=$2 t0 c0 t1 c1
  t0=$(now_ns); c0=$(cpu_ns "$pid")
  sleep "$seconds"
  t1=$(now_ns); c1=$(cpu_ns "$pid")
  awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * c / t }'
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
siren=$(awk -v t="$siren_total" -v n="$siren_runs" 'BEGIN { printf "%.3f", t / n }')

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

# Goals, against the sleep loop: what waits for a key at most a quarter of it, what runs at most as much.
printf '%-28s %8s %12s %16s %12s %10s %6s\n' "state (% of one core)" "game" "tight loop" "game/tight loop" \
  "sleep loop" "x sleep" "goal"
for state in "siren:$siren:1" "logo walk:$walk:1" "menu waiting for a key:$menu:0.25" \
  "match, nobody at the keys:$match:0.25"; do
  IFS=: read -r name value goal <<<"$state"
  printf '%-28s %8s %12s %16s %12s %10s %6s\n' "$name" "$value" "$reference" \
    "$(awk -v a="$value" -v b="$reference" 'BEGIN { printf "%.4f", a / b }')" "$floor" \
    "$(awk -v a="$value" -v b="$floor" 'BEGIN { printf "%.3f", a / b }')" "$goal"
done
echo "resident memory after the four states: $memory"
