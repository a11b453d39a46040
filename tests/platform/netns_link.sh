# Sourced by the tests and benchmarks that need a slow, lossy link: two network namespaces made
# here, the host's and the guest's, joined through a third that delays every frame both ways.
#   netns_link_setup DELAY_MS LOSS_PERCENT   (root only; exits 77 where namespaces cannot be made)
# sets H and G (the namespaces), HOST_ADDR and GUEST_ADDR, WORK, RTT_MS, and defines in_ns,
# in_ns_bg and ended; everything it made goes when the shell exits. Past NETNS_LIMIT_S seconds
# (default 200, below the test's own timeout) every process in the namespaces is ended, so the
# shell fails and cleans up rather than being killed with its namespaces left behind.
readonly SKIP=77
readonly HOST_ADDR=10.219.0.1 GUEST_ADDR=10.219.0.2  # only inside these namespaces of our own

netns_link_setup() {
  DELAY_MS=$1 LOSS_PERCENT=$2
  TAG=if$$
  H=$TAG-h G=$TAG-g W=$TAG-w
  WORK=$(mktemp -d)
  made=()
  # Everything still running in our namespaces, however it was started.
  end_in_namespaces() {
    local ns
    for ns in "${made[@]}"; do ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true; done
  }
  cleanup() {
    local f ns
    [ -n "${WATCHDOG:-}" ] && kill -KILL "$WATCHDOG" 2>/dev/null
    for f in "$WORK"/*.pgid; do [ -f "$f" ] && kill -KILL -- "-$(cat "$f")" 2>/dev/null || true; done
    for f in "$WORK"/*.pid; do [ -f "$f" ] && kill -KILL "$(cat "$f")" 2>/dev/null || true; done
    end_in_namespaces
    for ns in "${made[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    rm -rf "$WORK"
  }
  trap cleanup EXIT
  # A signal ends the shell through its exit, so that cleanup runs then too.
  trap 'echo "FAIL: ended by a signal"; exit 1' TERM INT HUP
  fail() {
    echo "FAIL: $*"
    for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -5 "$f"; }; done
    exit 1
  }
  skip() { echo "SKIPPED: $*"; exit $SKIP; }

  [ "$(id -u)" = 0 ] || skip "network namespaces need root; nothing ran across a slow link"
  for tool in ip nft vde_switch wirefilter; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/packages.sh installs it)"
  done
  # What an earlier run killed outright left behind: namespaces whose shell is gone.
  local stale owner
  for stale in $(ip netns list 2>/dev/null | grep -o '^if[0-9]*-[hgw]\b' || true); do
    owner=${stale#if}
    kill -0 "${owner%-*}" 2>/dev/null && continue
    ip netns pids "$stale" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
    ip netns del "$stale" 2>/dev/null || true
  done
  ip netns add "$H" 2>"$WORK/netns.log" || skip "network namespaces cannot be made here: $(cat "$WORK/netns.log")"
  made+=("$H")
  for ns in "$G" "$W"; do ip netns add "$ns"; made+=("$ns"); done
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

  # host --veth-- [bridge A: tap A] vde hub ~~wirefilter~~ [tap B: bridge B] --veth-- guest
  ip link add "$TAG-vh" type veth peer name "$TAG-vh0"
  ip link add "$TAG-vg" type veth peer name "$TAG-vg0"
  ip link set "$TAG-vh" netns "$H"
  ip link set "$TAG-vg" netns "$G"
  ip link set "$TAG-vh0" netns "$W"
  ip link set "$TAG-vg0" netns "$W"
  in_ns "$W" ip tuntap add tapA mode tap
  in_ns "$W" ip tuntap add tapB mode tap
  for side in A:vh0 B:vg0; do
    in_ns "$W" ip link add "br${side%%:*}" type bridge
    in_ns "$W" ip link set "tap${side%%:*}" master "br${side%%:*}"
    in_ns "$W" ip link set "$TAG-${side##*:}" master "br${side%%:*}"
    for dev in "br${side%%:*}" "tap${side%%:*}" "$TAG-${side##*:}"; do in_ns "$W" ip link set "$dev" up; done
  done
  in_ns "$H" ip addr add "$HOST_ADDR/24" dev "$TAG-vh"
  in_ns "$G" ip addr add "$GUEST_ADDR/24" dev "$TAG-vg"
  for ns in "$H" "$G"; do
    in_ns "$ns" ip link set lo up
    in_ns "$ns" ip link set "$TAG-v${ns##*-}" up
  done
  in_ns "$W" vde_switch --daemon --hub --tap tapA --sock "$WORK/switch" --pidfile "$WORK/switch.pid" \
    </dev/null >"$WORK/switch.log" 2>&1
  for _ in $(seq 50); do [ -S "$WORK/switch/ctl" ] && break; sleep 0.1; done
  in_ns "$W" setsid -f sh -c "echo \$\$ >'$WORK/wire.pgid'; sleep infinity | wirefilter -v '$WORK/switch:tap://tapB' -d $DELAY_MS" \
    </dev/null >"$WORK/wire.log" 2>&1
  # Loss on the host's side, both ways; delay on the wire, both ways.
  if [ "$LOSS_PERCENT" -gt 0 ]; then
  in_ns "$H" nft -f - <<NFT
  table inet ironfury_loss {
    chain in { type filter hook input priority 0; meta l4proto udp numgen random mod 100 < $LOSS_PERCENT drop; }
    chain out { type filter hook output priority 0; meta l4proto udp numgen random mod 100 < $LOSS_PERCENT drop; }
  }
NFT
  fi
  rtt=
  for _ in $(seq 50); do
    # The second ping's: the first waits for the address to be resolved too.
    rtt=$(in_ns "$G" ping -c 2 -W 1 "$HOST_ADDR" 2>/dev/null | grep -o 'time=[0-9.]*' | tail -1 | cut -d= -f2) && [ -n "$rtt" ] && break
    sleep 0.1
  done
  [ -n "$rtt" ] || fail "the delayed link between the namespaces does not carry traffic"
  RTT_MS=$rtt
}
