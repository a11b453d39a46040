# Sourced by the tests and benchmarks that make network namespaces of their own.
#   netns_begin PREFIX WHAT NAME...   (root only; exits 77 where namespaces cannot be made)
# makes the namespaces PREFIX<shell id>-NAME, one a NAME, in NS_<NAME>; sets TAG (for names of
# links) and WORK; defines fail, in_ns, in_ns_bg and ended. WHAT says, on a skip, what did not
# run (NETNS_PREFIX, when set, stands for PREFIX). Everything made goes when the shell exits. Past NETNS_LIMIT_S seconds (default 200, below
# the test's own timeout) every process in the namespaces is ended, so the shell fails and cleans
# up rather than being killed with its namespaces left behind.
readonly SKIP=77

netns_begin() {
  local prefix=${NETNS_PREFIX:-$1} what=$2 name
  shift 2
  TAG=$prefix$$
  WORK=$(mktemp -d)
  made=()
  WATCHDOG=
  # Everything still running in our namespaces, however it was started.
  end_in_namespaces() {
    local ns
    for ns in "${made[@]}"; do ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true; done
  }
  cleanup() {
    local f ns
    [ -n "$WATCHDOG" ] && kill -KILL "$WATCHDOG" 2>/dev/null
    for f in "$WORK"/*.pgid; do [ -f "$f" ] && kill -KILL -- "-$(cat "$f")" 2>/dev/null || true; done
    for f in "$WORK"/*.pid; do [ -f "$f" ] && kill -KILL "$(cat "$f")" 2>/dev/null || true; done
    end_in_namespaces
    for ns in "${made[@]}"; do
      ip netns del "$ns" 2>/dev/null || true
      rm -rf "/etc/netns/$ns"
    done
    rm -rf "$WORK"
  }
  trap cleanup EXIT
  # A signal ends the shell through its exit, so that cleanup runs then too.
  trap 'echo "FAIL: ended by a signal"; exit 1' TERM INT HUP
  fail() {
    local f
    echo "FAIL: $*"
    for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -8 "$f"; }; done
    exit 1
  }
  ended() { ! kill -0 "$1" 2>/dev/null; }
  in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }
  # Runs a program in a namespace in the background; `ip netns exec` forks, so the program's own id
  # is written to $WORK/NAME.pid for signals, and IP_PID is what to wait for.
  in_ns_bg() {
    local ns=$1 name=$2
    shift 2
    ip netns exec "$ns" sh -c "echo \$\$ >'$WORK/$name.pid'; exec \"\$@\"" sh "$@" &
    IP_PID=$!
    for _ in $(seq 100); do [ -s "$WORK/$name.pid" ] && break; sleep 0.02; done
    [ -s "$WORK/$name.pid" ] || fail "$name did not start"
  }

  [ "$(id -u)" = 0 ] || { echo "SKIPPED: network namespaces need root; $what"; exit $SKIP; }
  # What an earlier run killed outright left behind: namespaces whose shell is gone.
  local stale owner
  for stale in $(ip netns list 2>/dev/null | grep -o "^$prefix[0-9]*-[a-z]*\b" || true); do
    owner=${stale#"$prefix"}
    kill -0 "${owner%-*}" 2>/dev/null && continue
    ip netns pids "$stale" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    ip netns del "$stale" 2>/dev/null || true
  done
  local first=$TAG-$1
  if ! ip netns add "$first" 2>"$WORK/netns.log" || ! { made+=("$first"); ip netns exec "$first" true 2>"$WORK/netns.log"; }; then
    echo "SKIPPED: network namespaces cannot be made here ($(cat "$WORK/netns.log")); $what"
    exit $SKIP
  fi
  for name in "$@"; do
    [ "$name" = "$1" ] || { ip netns add "$TAG-$name"; made+=("$TAG-$name"); }
    declare -g "NS_${name^^}=$TAG-$name"
  done
  local limit=${NETNS_LIMIT_S:-200}
  (
    trap - EXIT TERM INT HUP  # the shell's cleanup is the shell's own
    sleep "$limit" &
    echo $! >"$WORK/watchdog-sleep.pid"
    wait
    echo "FAIL: still running after $limit s; ending everything in its namespaces" >&2
    end_in_namespaces
    sleep 5
    kill -TERM $$
  ) &
  WATCHDOG=$!
  disown "$WATCHDOG"  # its end at cleanup is no news
}
