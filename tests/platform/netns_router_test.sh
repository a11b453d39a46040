#!/usr/bin/env bash
# Play through a home router, all in network namespaces this test makes: the host sits behind a
# router (miniupnpd over nftables, masquerading), the guest on the "internet" side. The host has
# its port forwarded through UPnP, then NAT-PMP, then PCP, prints the router's public address, and
# the guest joins with exactly the printed command; when the host ends (SIGTERM) the forwarding is
# gone. A router that refuses: the host says so in one line and still serves the LAN.
# Root only; skipped (77) where namespaces cannot be made.
set -euo pipefail
IRONFURY=$1
readonly LAN_NET=10.219.1 ROUTER_LAN=10.219.1.1 HOST_LAN=10.219.1.2
# A public address of nobody's, living only on this test's link: the router takes no private one
# as its outside address, as a real home router on the internet has none.
readonly ROUTER_WAN=11.219.0.1 GUEST_WAN=11.219.0.2
readonly BRIDGE_ADDR=172.17.0.1  # up before the LAN, as a container bridge would be
readonly PORT=17491 JOIN_LIMIT_S=30

# Waits up to $2 seconds for the file $1 to hold the pattern $3.
wait_for_line() {
  for _ in $(seq $(($2 * 20))); do grep -q -- "$3" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}
# Ends the program NAME with SIGTERM and waits up to 20 s for it to go.
end_program() {
  kill -TERM "$(cat "$WORK/$1.pid")" 2>/dev/null || true
  timeout 20 tail --pid="$(cat "$WORK/$1.pid")" -f /dev/null || fail "$1 did not end within 20 s of SIGTERM"
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

for tool in ip nft miniupnpd; do
  PATH=$PATH:/usr/sbin command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/packages.sh installs it)"; exit 1; }
done
export PATH=$PATH:/usr/sbin
source "$(dirname "$0")/netns_common.sh"
netns_begin ifr "no router was played through" r h g
R=$NS_R H=$NS_H G=$NS_G

# host [bridge0 172.17.0.1; lan 10.219.1.2] --veth-- [10.219.1.1 router 11.219.0.1] --veth-- guest
in_ns "$H" ip link add bridge0 type veth peer name bridge0p
in_ns "$H" ip addr add "$BRIDGE_ADDR/16" dev bridge0
in_ns "$H" ip link set bridge0p up
in_ns "$H" ip link set bridge0 up
ip link add "$TAG-hl" type veth peer name "$TAG-rl"
ip link add "$TAG-gw" type veth peer name "$TAG-rw"
ip link set "$TAG-hl" netns "$H"
ip link set "$TAG-rl" netns "$R"
ip link set "$TAG-rw" netns "$R"
ip link set "$TAG-gw" netns "$G"
in_ns "$H" ip addr add "$HOST_LAN/24" dev "$TAG-hl"
in_ns "$R" ip addr add "$ROUTER_LAN/24" dev "$TAG-rl"
in_ns "$R" ip addr add "$ROUTER_WAN/24" dev "$TAG-rw"
in_ns "$G" ip addr add "$GUEST_WAN/24" dev "$TAG-gw"
for link in "$H:$TAG-hl" "$R:$TAG-rl" "$R:$TAG-rw" "$G:$TAG-gw"; do in_ns "${link%%:*}" ip link set "${link#*:}" up; done
for ns in "$H" "$R" "$G"; do in_ns "$ns" ip link set lo up; done
in_ns "$H" ip route add default via "$ROUTER_LAN"
in_ns "$R" sysctl -qw net.ipv4.ip_forward=1
# The guest's names are looked up in its namespace only: nothing answers there.
mkdir -p "/etc/netns/$G"
echo "nameserver 127.0.0.1" >"/etc/netns/$G/resolv.conf"
# A home router: the LAN goes out masqueraded, only what miniupnpd forwards comes in.
in_ns "$R" nft -f - <<NFT
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "$TAG-rl" accept
    jump miniupnpd
  }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "$TAG-rw" masquerade
  }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
in_ns "$G" ping -c 1 -W 2 "$ROUTER_WAN" >/dev/null || fail "the router's outside address does not answer"
in_ns "$H" ping -c 1 -W 2 "$ROUTER_LAN" >/dev/null || fail "the router's LAN address does not answer"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

# Starts the router's miniupnpd as NAME with UPnP on or off and its permission rules.
start_router() {
  local name=$1 upnp=$2 natpmp=$3
  shift 3
  {
    echo "ext_ifname=$TAG-rw"
    echo "listening_ip=$TAG-rl"
    echo "http_port=0"
    echo "enable_upnp=$upnp"
    echo "enable_natpmp=$natpmp"
    echo "ipv6_disable=yes"
    echo "secure_mode=yes"
    echo "notify_interval=60"
    echo "uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b"
    printf '%s\n' "$@"
  } >"$WORK/$name.conf"
  in_ns_bg "$R" "$name" miniupnpd -d -f "$WORK/$name.conf" -P "$WORK/$name.daemon-pid" >"$WORK/$name.log" 2>&1
  if [ "$upnp" = yes ]; then
    wait_for_line "$WORK/$name.log" 10 "HTTP listening on port" || fail "miniupnpd ($name) serves no UPnP"
  fi
  if [ "$natpmp" = yes ]; then
    wait_for_line "$WORK/$name.log" 10 "Listening for NAT-PMP" || fail "miniupnpd ($name) serves no NAT-PMP"
  fi
}
forwarded() { in_ns "$R" nft list chain inet filter prerouting_miniupnpd | grep -q "dport $PORT .*dnat .*$HOST_LAN"; }

# Starts the host as NAME with the arguments after --host; waits for the line naming the
# router's answer, within $2 seconds (0: not asked).
start_host() {
  local name=$1 limit=$2 t0
  shift 2
  t0=$(now_ms)
  in_ns_bg "$H" "$name" "$IRONFURY" --host "$@" 2>"$WORK/$name.log"
  wait_for_line "$WORK/$name.log" 10 "serving on UDP port" || fail "the host ($name) did not start"
  STARTED_MS=$(($(now_ms) - t0))
  [ "$limit" = 0 ] && return 0
  wait_for_line "$WORK/$name.log" "$limit" "the router" || fail "the host ($name) said nothing of the router within $limit s"
  ANSWERED_MS=$(($(now_ms) - t0))
  CODE=$(grep -o -- "--code [0-9-]*" "$WORK/$name.log" | head -1 | cut -d' ' -f2)
}

# Joins from the internet with exactly the command the host printed after "Over the internet".
join_from_internet() {
  local name=$1 host=$2 command words
  command=$(grep -A1 "Over the internet the second player types:" "$WORK/$host.log" | tail -1 | sed 's/^  //')
  [ -n "$command" ] || fail "the host ($host) printed no command for the internet"
  echo "  the host printed: $command"
  read -ra words <<<"$command"
  [ "${words[0]}" = ironfury ] || fail "the printed command runs '${words[0]}'"
  in_ns_bg "$G" "$name" "$IRONFURY" "${words[@]:1}" 2>"$WORK/$name.log"
  wait_for_line "$WORK/$name.log" "$JOIN_LIMIT_S" "joined as" || fail "$name did not get in: $(cat "$WORK/$name.log")"
  echo "  $name: $(grep "joined as" "$WORK/$name.log")"
}

# The whole round through one way: mapped, joined from outside, ended, forwarding gone.
play_through() {
  local way=$1 host=$2 guest=$3
  grep -q "the router forwards UDP port $PORT here ($way); its public address is $ROUTER_WAN" "$WORK/$host.log" ||
    fail "the host did not say the router forwards its port through $way: $(cat "$WORK/$host.log")"
  echo "  the host started in $STARTED_MS ms and heard the router's answer after $ANSWERED_MS ms"
  forwarded || fail "the router holds no forwarding of UDP $PORT to $HOST_LAN"
  join_from_internet "$guest" "$host"
  end_program "$host"
  wait_for_line "$WORK/$guest.log" 10 "the host ended the game" || fail "the guest did not hear the host end"
  grep -q "the router no longer forwards UDP port $PORT ($way)" "$WORK/$host.log" ||
    fail "the host did not say the forwarding was removed: $(cat "$WORK/$host.log")"
  ! forwarded || fail "the router still forwards UDP $PORT after the host ended"
  echo "  $(grep "no longer forwards" "$WORK/$host.log"); the router's table holds no forwarding of it"
}

echo "The right LAN address, and UPnP"
start_router upnp yes yes "allow 1024-65535 $LAN_NET.0/24 1024-65535" "deny 0-65535 0.0.0.0/0 0-65535"
start_host host-upnp 20
grep -q -- "--join $HOST_LAN --code" "$WORK/host-upnp.log" ||
  fail "the host did not print its LAN address $HOST_LAN: $(cat "$WORK/host-upnp.log")"
grep -q "addresses: $TAG-hl $HOST_LAN, bridge0 $BRIDGE_ADDR; the first carries the default route" "$WORK/host-upnp.log" ||
  fail "the host did not name both its addresses, the default route's first: $(cat "$WORK/host-upnp.log")"
echo "  $(grep "addresses:" "$WORK/host-upnp.log")"
play_through UPnP host-upnp guest-upnp
end_program upnp

echo "NAT-PMP, from a router that serves no UPnP"
start_router natpmp no yes "allow 1024-65535 $LAN_NET.0/24 1024-65535" "deny 0-65535 0.0.0.0/0 0-65535"
start_host host-natpmp 20
play_through NAT-PMP host-natpmp guest-natpmp
end_program natpmp

echo "PCP, from a router that serves neither UPnP nor NAT-PMP"
start_router pcp no yes "allow 1024-65535 $LAN_NET.0/24 1024-65535" "deny 0-65535 0.0.0.0/0 0-65535"
# miniupnpd answers both on one port: NAT-PMP's requests, version 0 in their first byte, go unheard.
in_ns "$R" nft -f - <<NFT
table inet pcp_only {
  chain in { type filter hook input priority -10; policy accept; udp dport 5351 @th,64,8 0 drop; }
}
NFT
start_host host-pcp 20
play_through PCP host-pcp guest-pcp
in_ns "$R" nft delete table inet pcp_only
end_program pcp

echo "A router that refuses: one line, and the LAN is still served"
# NAT-PMP off: miniupnpd looks for an allowed port one by one, deaf to everything else meanwhile.
start_router refusing yes no "deny 0-65535 0.0.0.0/0 0-65535"
start_host host-refused 20
said=$(grep -c "router" "$WORK/host-refused.log" || true)
[ "$said" = 1 ] || fail "the host said $said lines of the router, not one: $(cat "$WORK/host-refused.log")"
line=$(grep "router" "$WORK/host-refused.log")
[[ $line == *"forward UDP port $PORT to $HOST_LAN on the router by hand"* ]] || fail "the line does not say what to forward: $line"
echo "  $line"
in_ns_bg "$R" guest-lan "$IRONFURY" --join "$HOST_LAN" --code "$CODE" 2>"$WORK/guest-lan.log"
wait_for_line "$WORK/guest-lan.log" "$JOIN_LIMIT_S" "joined as" || fail "a guest on the LAN did not get in"
echo "  guest-lan: $(grep "joined as" "$WORK/guest-lan.log")"
echo "  and from the internet, nothing answers:"
in_ns "$G" timeout 30 "$IRONFURY" --watch "$ROUTER_WAN" --code "$CODE" 2>"$WORK/guest-outside.log" &&
  fail "a guest got in from the internet through a router that refused"
grep -q "nothing answered at $ROUTER_WAN:$PORT" "$WORK/guest-outside.log" || fail "the guest did not say nothing answered: $(cat "$WORK/guest-outside.log")"
echo "    $(cat "$WORK/guest-outside.log")"
in_ns "$G" timeout 30 "$IRONFURY" --watch nosuchhost --code "$CODE" 2>"$WORK/guest-name.log" && fail "a guest joined a name that does not resolve"
grep -q "the name nosuchhost did not resolve" "$WORK/guest-name.log" || fail "the guest did not say the name did not resolve: $(cat "$WORK/guest-name.log")"
echo "    $(cat "$WORK/guest-name.log")"
end_program host-refused
end_program refusing

echo "A router that answers nothing: the host starts at once and says so within the deadline"
in_ns "$R" nft add rule inet filter prerouting udp dport '{ 1900, 5351 }' drop
start_host host-silent 10
grep -q "no UPnP router answered within 1000 ms; NAT-PMP: no answer from $ROUTER_LAN within 1500 ms" \
  "$WORK/host-silent.log" || fail "the host did not say nothing answered: $(cat "$WORK/host-silent.log")"
echo "  the host started in $STARTED_MS ms and gave up on the router after $ANSWERED_MS ms"
end_program host-silent
start_host host-unmapped 0 --no-port-mapping
echo "  with --no-port-mapping the host started in $STARTED_MS ms"
sleep 3
! grep -q "router" "$WORK/host-unmapped.log" || fail "a host with --no-port-mapping spoke of the router: $(cat "$WORK/host-unmapped.log")"
end_program host-unmapped
echo "netns_router: all passed"
