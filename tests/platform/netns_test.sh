#!/usr/bin/env bash
# Network play across a link with 10 % loss and 50 ms of delay each way, between two network
# namespaces this test makes (a third holds the delaying wire): two machines and a watcher play the
# same 300 keys a side to the same end, every key typed, and the programs end as they should.
# Root only; run by .ci/run.
set -euo pipefail
IRONFURY=$1 PROBE=$2
source "$(dirname "$0")/netns_link.sh"
netns_link_setup 50 10
echo "The link: $LOSS_PERCENT % of UDP lost each way at the host, $DELAY_MS ms each way on the wire; a ping's round trip $RTT_MS ms"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# Under the address sanitizer: the libraries SDL loads keep allocations for the life of the process.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
readonly PORT=17491 PLAY=4821-7730 WATCH=5521-0396 MATCH_S=14

echo "Two machines and a watcher across the link: 300 keys a side, the same end on all three"
in_ns_bg "$H" match "$PROBE" host "$PORT" "$PLAY" "$WATCH" "$MATCH_S" >"$WORK/match.log" 2>&1
MATCH=$IP_PID
sleep 0.2
in_ns_bg "$G" watch "$PROBE" watch "$HOST_ADDR" "$PORT" "$WATCH" "$MATCH_S" >"$WORK/watch.log" 2>&1
WATCH_IP=$IP_PID
in_ns "$G" timeout 90 "$PROBE" join "$HOST_ADDR" "$PORT" "$PLAY" "$MATCH_S" >"$WORK/join.log" 2>&1 ||
  fail "the second player: $(cat "$WORK/join.log")"
for who in match watch; do
  timeout 30 tail --pid="$(cat "$WORK/$who.pid")" -f /dev/null || fail "the $who did not end within 30 s of the guest's end"
done
wait "$MATCH" || fail "the host's player: $(tail -1 "$WORK/match.log")"
wait "$WATCH_IP" || fail "the watcher: $(cat "$WORK/watch.log")"
ending() { grep -o "picture .* dropped by the game)" "$1"; }
for who in join watch; do
  [ "$(ending "$WORK/match.log")" = "$(ending "$WORK/$who.log")" ] ||
    fail "the $who machine ended elsewhere: $(tail -1 "$WORK/$who.log") against $(tail -1 "$WORK/match.log")"
done
grep -q "keys 600 " "$WORK/match.log" || fail "not every key was typed: $(tail -1 "$WORK/match.log")"
echo "  $(grep "input delay" "$WORK/match.log")"
echo "  host:    $(tail -1 "$WORK/match.log")"
echo "  guest:   $(tail -1 "$WORK/join.log")"
echo "  watcher: $(tail -1 "$WORK/watch.log")"

echo "The game itself: a guest and a watcher join, the host ends, both end saying so"
in_ns_bg "$H" host "$IRONFURY" --host --port "$PORT" 2>"$WORK/host.log"
HOST_IP=$IP_PID
for _ in $(seq 100); do grep -q -- "--watch .* --code [0-9]" "$WORK/host.log" && break; sleep 0.1; done
code=$(grep -o -- "--join [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
watch_code=$(grep -o -- "--watch [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
[ -n "$code" ] && [ -n "$watch_code" ] || fail "the host printed no codes"
in_ns_bg "$G" guest "$IRONFURY" --join "$HOST_ADDR" --code "$code" 2>"$WORK/guest.log"
GUEST_IP=$IP_PID
in_ns_bg "$G" watcher "$IRONFURY" --watch "$HOST_ADDR" --code "$watch_code" 2>"$WORK/watch.log"
WATCHER_IP=$IP_PID
# The host ends only once both are in and the match has started on both.
for _ in $(seq 600); do
  grep -q "the match starts" "$WORK/guest.log" && grep -q "the match starts" "$WORK/watch.log" && break
  ended "$WATCHER_IP" && break
  sleep 0.1
done
grep -q "the match starts" "$WORK/watch.log" || fail "the watcher did not see the match start: $(cat "$WORK/watch.log")"
grep -q "joined as" "$WORK/guest.log" || fail "the guest did not get in: $(cat "$WORK/guest.log")"
kill -TERM "$(cat "$WORK/host.pid")"
for who in host guest watcher; do
  timeout 20 tail --pid="$(cat "$WORK/$who.pid")" -f /dev/null || fail "the $who did not end within 20 s of the host's end"
done
# The host's own status is a signal's (the fault test checks that); its peers' must be 0.
for who in GUEST WATCHER; do
  pid_var=${who}_IP status=0
  wait "${!pid_var}" || status=$?
  [ "$status" = 0 ] || fail "the ${who,,} gave status $status when the host ended normally"
done
grep -q "the host ended the game" "$WORK/guest.log" || fail "the guest did not say the host ended: $(cat "$WORK/guest.log")"
grep -q "the host ended the game" "$WORK/watch.log" || fail "the watcher did not say the host ended: $(cat "$WORK/watch.log")"
echo "  watcher: $(tail -1 "$WORK/watch.log"); guest: $(tail -1 "$WORK/guest.log")"
echo "netns: all passed"
