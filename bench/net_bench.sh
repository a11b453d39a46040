#!/usr/bin/env bash
# Network play, measured with two headless machines of the probe's (the real game under the
# lockstep host, scripted keys) on 127.0.0.1: the serving thread's processor time with the second
# player and 32 watchers in a match, beside the game thread's; bytes a second to the player and to
# each watcher; then the same match across a wire that delays each frame 50 ms each way.
#
# Usage: bench/net_bench.sh IRONFURY NET_PROBE [SECONDS [WATCHERS [KEYS [KEY_GAP]]]]   (defaults
# 10, 32, 300: each player's keys, one every 30 ms from the fight's start; KEY_GAP MS or LO-HI
# spaces them so instead, e.g. 333 for three keys a second as a player types)
set -euo pipefail
IRONFURY=$1 PROBE=$2 SECONDS_MEASURED=${3:-10} WATCHERS=${4:-32} KEYS=${5:-300} KEY_GAP=${6:-}
readonly PLAY=1111-2222 WATCH=3333-4444
BENCH_NAME=net_bench
# shellcheck source=bench/net_common.sh
source "$(dirname "$0")/net_common.sh"
: "$IRONFURY"  # the programs themselves are measured by the window benchmarks

# The match runs this long in game time: the keys' script, the measured stretch and a margin.
MATCH_S=$(match_seconds $((SECONDS_MEASURED + 14)) "$KEYS")
readonly MATCH_S

echo "== a match with the second player and $WATCHERS watchers, $KEYS keys each ${KEY_GAP:-30} ms apart: processor time and bytes"
start_probe_host "$MATCH_S" "$KEYS"
WATCHING=()
for i in $(seq "$WATCHERS"); do
  # Each from an address of its own: the host lets one address hold only a few places.
  "$PROBE" "${GAP_ARGS[@]}" watch 127.0.0.1 "$PORT" "$WATCH" "$MATCH_S" "127.0.$((i / 250)).$((i % 250 + 2))" "$KEYS" >"$WORK/watch$i.log" 2>&1 &
  WATCHING+=("$!")
  PIDS+=("$!")
done
"$PROBE" "${GAP_ARGS[@]}" join 127.0.0.1 "$PORT" "$PLAY" "$MATCH_S" "$KEYS" >"$WORK/join.log" 2>&1 &
JOIN=$!
PIDS+=("$JOIN")
sleep 3  # the title, the menu and the match's opening
read -r net0 rest0 < <(ticks)
sleep "$SECONDS_MEASURED"
read -r net1 rest1 < <(ticks)
wait "$JOIN" || fail "the second player: $(tail -1 "$WORK/join.log")"
wait "$HOST_PID" || fail "the host: $(tail -1 "$WORK/host.log")"
for i in $(seq "$WATCHERS"); do wait "${WATCHING[$((i - 1))]}" || fail "watcher $i: $(tail -1 "$WORK/watch$i.log")"; done
hz=$(getconf CLK_TCK)
awk -v n=$((net1 - net0)) -v g=$((rest1 - rest0)) -v s="$SECONDS_MEASURED" -v hz="$hz" 'BEGIN {
  printf "%-34s %10s %14s\n", "", "% of a core", "x game thread"
  printf "%-34s %10.2f %14.3f   (goal: below 5)\n", "serving thread", 100 * n / hz / s, (g > 0 ? n / g : 0)
  printf "%-34s %10.2f %14.3f\n", "game thread and the rest", 100 * g / hz / s, 1 }'
awk '$3 == "bytes/s" { print "bytes a second to the second player: " $2 }' "$WORK/join.log"
cat "$WORK"/watch*.log | awk '$3 == "bytes/s" { sum += $2; n++ }
  END { printf "bytes a second to each watcher in the match: %.0f (mean of %d; goal: at most 100)\n", sum / n, n }'
echo "the ends: $(grep -h -o "picture [0-9a-f]* sound [0-9a-f]*" "$WORK"/host.log "$WORK"/join.log "$WORK"/watch*.log | sort | uniq -c | sed 's/^ *//')"

echo
echo "== the same match, 50 ms added each way (namespaces): stalls and the delay chosen"
(
  source "$(dirname "$0")/../tests/platform/netns_link.sh"
  netns_link_setup 50 0
  in_ns_bg "$H" host "$PROBE" host 17491 "$PLAY" "$WATCH" 14 >"$WORK/slow-host.log" 2>&1
  sleep 0.2
  in_ns "$G" "$PROBE" join "$HOST_ADDR" 17491 "$PLAY" 14 >"$WORK/slow-join.log" 2>&1 || fail "$(tail -1 "$WORK/slow-join.log")"
  timeout 30 tail --pid="$(cat "$WORK/host.pid")" -f /dev/null || true
  echo "  $(grep "input delay" "$WORK/slow-host.log"), a ping's round trip $RTT_MS ms"
  echo "  host:  $(tail -1 "$WORK/slow-host.log")"
  echo "  guest: $(tail -1 "$WORK/slow-join.log")"
) || echo "the slow link could not be measured here (see above)"
