#!/usr/bin/env bash
# Key to picture across a slow, lossy link: two headless machines of the probe's (the real game
# under the lockstep host), 200 keys from each player, on 127.0.0.1 and then through namespaces
# whose wire delays each frame and loses some. A headless machine's picture is the yield point that
# types the key. Per link: the delay chosen, each player's own key to its picture (median, p99,
# max), the stalls a minute and the link's own round trip (ping), with the ratios to D + 100 ms.
#
# Usage: bench/net_latency.sh NET_PROBE   (root for the namespaces; the loopback row runs anyway)
set -euo pipefail
PROBE=$1
readonly KEYS=200 MATCH_S=12 PLAY=1111-2222 WATCH=3333-4444
# The one-way delay in ms and the loss in percent of each row; the first is plain loopback.
readonly LINKS=("0 0" "20 0" "50 2" "50 10" "100 2")
HERE=$(dirname "$0")
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

row() {  # LABEL HOSTLOG JOINLOG RTT
  awk -v label="$1" -v rtt="$4" -v secs="$MATCH_S" '
    /input delay/ { for (i = 1; i <= NF; i++) if ($i == "delay") d = $(i+1) + 0 }
    /own key to picture/ { for (i = 1; i <= NF; i++) { if ($i == "median") m[FILENAME] = $(i+1); if ($i == "p99") p[FILENAME] = $(i+1); if ($i == "max") x[FILENAME] = $(i+1) } }
    / stalls / { for (i = 1; i <= NF; i++) if ($i == "stalls") s[FILENAME] = $(i+1) }
    END {
      h = ARGV[1]; g = ARGV[2]
      printf "%-12s %7.1f %6s | %6.1f %6.1f %6.1f | %6.1f %6.1f %6.1f | %5.0f %5.0f | %5.2f %5.2f\n", label, d, rtt,
        m[h], p[h], x[h], m[g], p[g], x[g], s[h] * 60 / secs, s[g] * 60 / secs, m[g] / (d + 100), p[g] / (d + 100)
    }' "$2" "$3"
}

measure() {  # DELAY LOSS
  local delay=$1 loss=$2
  if [ "$delay" = 0 ]; then
    local port=$((20000 + RANDOM % 40000))
    "$PROBE" host "$port" "$PLAY" "$WATCH" "$MATCH_S" "$KEYS" >"$OUT/h.log" 2>&1 &
    local host=$!
    for _ in $(seq 100); do grep -q "serving on\|cannot listen" "$OUT/h.log" && break; sleep 0.05; done
    "$PROBE" join 127.0.0.1 "$port" "$PLAY" "$MATCH_S" "$KEYS" >"$OUT/g.log" 2>&1 || { echo "net_latency: loopback: $(tail -1 "$OUT/g.log")"; exit 1; }
    wait "$host" || { echo "net_latency: loopback host: $(tail -1 "$OUT/h.log")"; exit 1; }
    row loopback "$OUT/h.log" "$OUT/g.log" "$(ping -c 2 -W 1 127.0.0.1 2>/dev/null | grep -o 'time=[0-9.]*' | tail -1 | cut -d= -f2)"
    return
  fi
  (
    NETNS_PREFIX=i24m source "$HERE/../tests/platform/netns_link.sh"
    netns_link_setup "$delay" "$loss"
    in_ns_bg "$H" host "$PROBE" host 17491 "$PLAY" "$WATCH" "$MATCH_S" "$KEYS" >"$OUT/h.log" 2>&1
    sleep 0.2
    in_ns "$G" "$PROBE" join "$HOST_ADDR" 17491 "$PLAY" "$MATCH_S" "$KEYS" >"$OUT/g.log" 2>&1 || fail "$(tail -1 "$OUT/g.log")"
    wait "$IP_PID" || fail "the host: $(tail -1 "$OUT/h.log")"
    row "${delay}ms ${loss}%" "$OUT/h.log" "$OUT/g.log" "$RTT_MS"
  ) || { rc=$?; [ "$rc" = 77 ] && { echo "net_latency: skipped the slow links: no root for network namespaces"; exit 1; }; echo "net_latency: ${delay} ms ${loss} %: the run failed (above)"; exit 1; }
}

printf "%-12s %7s %6s | %-20s | %-20s | %-11s | %s\n" "link" "D ms" "ping" "host med/p99/max ms" "guest med/p99/max ms" "stalls/min" "guest / (D+100)"
for l in "${LINKS[@]}"; do measure $l; done
