# shellcheck shell=bash
# Sourced by the network benchmarks (set BENCH_NAME first): a work folder and processes ended on
# exit, the probe's host on a free port, and its threads' processor ticks.
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "$BENCH_NAME: $*"; tail -5 "$WORK"/*.log 2>/dev/null; exit 1; }

# The players' keys come KEY_GAP ms apart (MS or LO-HI) when it is set, else the probe's 30 ms.
GAP_ARGS=()
[ -n "${KEY_GAP:-}" ] && GAP_ARGS=(--key-gap "$KEY_GAP")

# The game time a match of KEYS keys a player must run to: past the last key (gaps at random
# average out: a tenth over their mean), and at least MATCH_S.
match_seconds() {
  local least=$1 keys=$2 gap=${KEY_GAP:-30} last_ms
  last_ms=$((1500 + keys * (${gap%-*} + ${gap#*-}) / 2 * 11 / 10))
  echo $((last_ms / 1000 + 3 > least ? last_ms / 1000 + 3 : least))
}

# start_probe_host MATCH_S KEYS [MOST_WATCHERS]: sets PORT and HOST_PID (log in $WORK/host.log).
start_probe_host() {
  local match_s=$1 keys=$2 most=${3:-}
  for _ in 1 2 3 4 5; do
    PORT=$((20000 + RANDOM % 40000))
    env ${most:+NET_PROBE_MAX_WATCHERS="$most"} "$PROBE" "${GAP_ARGS[@]}" host "$PORT" "$PLAY" "$WATCH" "$match_s" "$keys" \
      >"$WORK/host.log" 2>&1 &
    HOST_PID=$!
    PIDS+=("$HOST_PID")
    for _ in $(seq 100); do grep -q "serving on\|cannot listen" "$WORK/host.log" && break; sleep 0.05; done
    grep -q "serving on" "$WORK/host.log" && return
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
