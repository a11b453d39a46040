#!/usr/bin/env bash
# Many watchers on one serving thread: a match of two probe machines on 127.0.0.1 and N watchers
# held in one probe process (each from an address of its own, no game run), for each N given; the
# serving thread's processor time beside the host's game thread's, and bytes a second to each
# watcher.
#
# Usage: bench/net_watchers_bench.sh NET_PROBE [SECONDS [KEYS [N...]]]   (defaults 10, 300, 32 256 1000)
# KEY_GAP in the environment (MS or LO-HI) spaces the players' keys so, rather than 30 ms apart.
set -euo pipefail
PROBE=$1 SECONDS_MEASURED=${2:-10} KEYS=${3:-300}
shift $(($# < 3 ? $# : 3))
COUNTS=("${@:-32 256 1000}")
read -r -a COUNTS <<<"${COUNTS[*]}"
readonly PLAY=1111-2222 WATCH=3333-4444
BENCH_NAME=net_watchers_bench
# shellcheck source=bench/net_common.sh
source "$(dirname "$0")/net_common.sh"

# Each watcher holds a socket in the watchers' process.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

printf "%-9s %12s %14s %14s %24s %14s\n" watchers "serving %" "game thread %" "x game thread" "bytes/s to each watcher" "host RSS (kB)"
for n in "${COUNTS[@]}"; do
  match_s=$(match_seconds $((SECONDS_MEASURED + 40)) "$KEYS")
  start_probe_host "$match_s" "$KEYS" "$n"
  "$PROBE" "${GAP_ARGS[@]}" join 127.0.0.1 "$PORT" "$PLAY" "$match_s" "$KEYS" >"$WORK/join.log" 2>&1 &
  JOIN=$!
  PIDS+=("$JOIN")
  "$PROBE" watchers 127.0.0.1 "$PORT" "$WATCH" "$((SECONDS_MEASURED + 30))" "$n" >"$WORK/watchers.log" 2>&1 &
  WATCHERS=$!
  PIDS+=("$WATCHERS")
  for _ in $(seq 600); do grep -q "joined" "$WORK/watchers.log" && break; kill -0 "$WATCHERS" 2>/dev/null || break; sleep 0.1; done
  grep -q "joined of" "$WORK/watchers.log" || fail "the watchers did not join: $(tail -1 "$WORK/watchers.log")"
  sleep 2
  read -r net0 rest0 < <(ticks)
  sleep "$SECONDS_MEASURED"
  read -r net1 rest1 < <(ticks)
  rss=$(awk '/VmRSS/ { print $2 }' /proc/"$HOST_PID"/status)
  wait "$WATCHERS" || fail "$n watchers: $(tail -1 "$WORK/watchers.log")"
  wait "$JOIN" || fail "the second player: $(tail -1 "$WORK/join.log")"
  wait "$HOST_PID" || fail "the host: $(tail -1 "$WORK/host.log")"
  per=$(awk '/bytes\/s to each watcher/ { print $2 }' "$WORK/watchers.log")
  awk -v n=$((net1 - net0)) -v g=$((rest1 - rest0)) -v s="$SECONDS_MEASURED" -v hz="$(getconf CLK_TCK)" -v w="$n" -v b="$per" -v r="$rss" 'BEGIN {
    printf "%-9d %12.2f %14.2f %14.3f %24s %14s\n", w, 100 * n / hz / s, 100 * g / hz / s, (g > 0 ? n / g : 0), b, r }'
  grep -h "joined of" "$WORK/watchers.log" | sed 's/^/  /'
done
