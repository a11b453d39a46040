# Sourced by the tests and benchmarks that need a slow, lossy link: two network namespaces made
# here, the host's and the guest's, joined through a third that delays every frame both ways.
#   netns_link_setup DELAY_MS LOSS_PERCENT   (root only; exits 77 where namespaces cannot be made)
# sets H and G (the namespaces), HOST_ADDR and GUEST_ADDR, WORK, RTT_MS, and defines in_ns,
# in_ns_bg and ended (netns_common.sh); everything it made goes when the shell exits.
source "$(dirname "${BASH_SOURCE[0]}")/netns_common.sh"
readonly HOST_ADDR=10.219.0.1 GUEST_ADDR=10.219.0.2  # only inside these namespaces of our own

netns_link_setup() {
  DELAY_MS=$1 LOSS_PERCENT=$2
  for tool in ip nft vde_switch wirefilter; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/packages.sh installs it)"; exit 1; }
  done
  netns_begin if "nothing ran across a slow link" h g w
  H=$NS_H G=$NS_G W=$NS_W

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
