#!/usr/bin/env bash
# Network play, measured with the real program serving on 127.0.0.1 (SDL's dummy window and sound):
# key-to-picture latency at the guest beside the display refresh and ENet's round trip; the
# serving thread's processor time with a guest and 32 watchers in a match, beside the game
# thread's; bytes a second to each peer in a match and in an idle one.
#
# Usage: bench/net_bench.sh IRONFURY NET_PROBE [SECONDS]   (default 10)
set -euo pipefail
IRONFURY=$1 PROBE=$2 SECONDS_MEASURED=${3:-10}
readonly WATCHERS=32 REFRESH_MS=16.667
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "net_bench: $*"; tail -5 "$WORK"/*.log 2>/dev/null; exit 1; }
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

start_host() {
  for _ in 1 2 3 4 5; do
    PORT=$((20000 + RANDOM % 40000))
    "$IRONFURY" --host --no-port-mapping --port "$PORT" 2>"$WORK/host.log" &
    HOST_PID=$!
    PIDS+=("$HOST_PID")
    for _ in $(seq 100); do grep -q -- "--watch .* --code [0-9]\|cannot listen" "$WORK/host.log" && break; sleep 0.05; done
    if grep -q -- "--watch .* --code [0-9]" "$WORK/host.log"; then
      CODE=$(grep -o -- "--join [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
      WATCH_CODE=$(grep -o -- "--watch [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
      return
    fi
    wait "$HOST_PID" || true
  done
  fail "the host did not start"
}

# Processor ticks (user + system) of the host's threads: the serving one, and all others.
ticks() {
  local net=0 rest=0 t fields
  for t in /proc/"$HOST_PID"/task/*; do
    read -r -a fields < <(sed 's/^.*) //' "$t/stat")
    if [ "$(cat "$t/comm")" = ironfury-net ]; then net=$((net + fields[11] + fields[12])); else rest=$((rest + fields[11] + fields[12])); fi
  done
  echo "$net $rest"
}

echo "== key on the guest to the picture change that shows it, loopback"
start_host
"$PROBE" latency 127.0.0.1 "$PORT" "$CODE" 200 >"$WORK/latency.log" 2>&1 || fail "$(cat "$WORK/latency.log")"
read -r _ median _ _ _ p99 _ _ _ rtt _ < "$WORK/latency.log"
awk -v m="$median" -v p="$p99" -v r="$REFRESH_MS" -v t="$rtt" 'BEGIN {
  printf "%-18s %10s %12s %12s\n", "", "ms", "x refresh", "x round trip"
  printf "%-18s %10.3f %12.3f %12.3f   (goal: below one refresh)\n", "median", m, m / r, (t > 0 ? m / t : 0)
  printf "%-18s %10.3f %12.3f %12.3f   (goal: below two refreshes)\n", "99th percentile", p, p / r, (t > 0 ? p / t : 0)
  printf "(ENet round trip %.1f ms, refresh %.3f ms)\n", t, r }'
kill -TERM "$HOST_PID"; wait "$HOST_PID" || true

echo
echo "== a match with a guest and $WATCHERS watchers: processor time and bytes"
start_host
WATCHING=()
for i in $(seq "$WATCHERS"); do
  # Each from an address of its own: the host lets one address hold only a few places.
  "$PROBE" watch 127.0.0.1 "$PORT" "$WATCH_CODE" 1000000000 $((SECONDS_MEASURED + 8)) "127.0.0.$((i + 1))" \
    >"$WORK/watch$i.log" 2>&1 &
  WATCHING+=("$!")
  PIDS+=("$!")
done
"$PROBE" drive 127.0.0.1 "$PORT" "$CODE" $((SECONDS_MEASURED + 6)) >"$WORK/drive.log" 2>&1 &
DRIVE=$!
PIDS+=("$DRIVE")
sleep 5  # the title, the menu's jingle and the match's opening
read -r net0 rest0 < <(ticks)
sleep "$SECONDS_MEASURED"
read -r net1 rest1 < <(ticks)
wait "$DRIVE" || fail "the guest could not drive the match: $(cat "$WORK/drive.log")"
for i in $(seq "$WATCHERS"); do wait "${WATCHING[$((i - 1))]}" || fail "watcher $i: $(cat "$WORK/watch$i.log")"; done
hz=$(getconf CLK_TCK)
awk -v n=$((net1 - net0)) -v g=$((rest1 - rest0)) -v s="$SECONDS_MEASURED" -v hz="$hz" 'BEGIN {
  printf "%-34s %10s %14s\n", "", "% of a core", "x game thread"
  printf "%-34s %10.2f %14.3f   (goal: below 5)\n", "serving thread", 100 * n / hz / s, (g > 0 ? n / g : 0)
  printf "%-34s %10.2f %14.3f\n", "game, window and sound threads", 100 * g / hz / s, 1 }'
cat "$WORK"/watch*.log | awk '{ for (i = 1; i <= NF; ++i) if ($(i) == "bytes/s") { sum += $(i - 1); n++ } }
  END { printf "bytes a second to each watcher in the match: %.0f (mean of %d)\n", sum / n, n }'
# The guest has left: the match stands idle.
"$PROBE" watch 127.0.0.1 "$PORT" "$WATCH_CODE" 1000000000 5 >"$WORK/idle.log" 2>&1 || fail "$(cat "$WORK/idle.log")"
awk '{ for (i = 1; i <= NF; ++i) if ($(i) == "bytes/s") print "bytes a second to a watcher of an idle match: " $(i - 1) }' "$WORK/idle.log"
kill -TERM "$HOST_PID"; wait "$HOST_PID" || true

echo
echo "== key on the guest to the picture change that shows it, 50 ms added each way (namespaces)"
(
  source "$(dirname "$0")/../tests/platform/netns_link.sh"
  netns_link_setup 50 0
  in_ns_bg "$H" host "$IRONFURY" --host --port 17491 2>"$WORK/host.log"
  for _ in $(seq 100); do grep -q -- "--watch .* --code [0-9]" "$WORK/host.log" && break; sleep 0.05; done
  code=$(grep -o -- "--join [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
  in_ns "$G" "$PROBE" latency "$HOST_ADDR" 17491 "$code" 50 >"$WORK/latency.log" 2>&1 || fail "$(cat "$WORK/latency.log")"
  read -r _ median _ _ _ p99 _ _ _ rtt _ < "$WORK/latency.log"
  awk -v m="$median" -v p="$p99" -v r="$REFRESH_MS" -v t="$RTT_MS" 'BEGIN {
    goal = 100 + r
    printf "%-18s %10s %16s %14s\n", "", "ms", "x (100 ms + 1)", "x ping"
    printf "%-18s %10.3f %16.3f %14.3f\n", "median", m, m / goal, m / t
    printf "%-18s %10.3f %16.3f %14.3f   (goal: within 100 ms plus one refresh)\n", "99th percentile", p, p / goal, p / t
    printf "(a ping round trip %.1f ms on the same link)\n", t }'
) || echo "the slow link could not be measured here (see above)"
