#!/usr/bin/env bash
# Network play across a link with 10 % loss and 50 ms of delay each way, between two network
# namespaces this test makes (a third holds the delaying wire): every key, picture change and
# record arrives, in order, and the programs end as they should. Root only; run by .ci/run.
set -euo pipefail
IRONFURY=$1 PROBE=$2
source "$(dirname "$0")/netns_link.sh"
netns_link_setup 50 10
echo "The link: $LOSS_PERCENT % of UDP lost each way at the host, $DELAY_MS ms each way on the wire; a ping's round trip $RTT_MS ms"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# Under the address sanitizer: the libraries SDL loads keep allocations for the life of the process.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
readonly PORT=17491 CODE=4821-7730 COUNT=300

echo "Every key, picture change and record, in order"
in_ns_bg "$H" serve "$PROBE" serve "$PORT" "$CODE" "$COUNT" >"$WORK/serve.log" 2>&1
SERVE=$IP_PID
sleep 0.2
in_ns "$G" timeout 60 "$PROBE" check "$HOST_ADDR" "$PORT" "$CODE" "$COUNT" >"$WORK/check.log" 2>&1 ||
  fail "the guest's check: $(cat "$WORK/check.log")"
timeout 20 tail --pid="$(cat "$WORK/serve.pid")" -f /dev/null || fail "the host's check did not end within 20 s of the guest's"
wait "$SERVE" || fail "the host's check: $(cat "$WORK/serve.log")"
echo "  $(cat "$WORK/serve.log")"
echo "  $(cat "$WORK/check.log")"

echo "The game itself: a guest and a watcher join, the host ends, both end saying so"
in_ns_bg "$H" host "$IRONFURY" --host --port "$PORT" 2>"$WORK/host.log"
HOST_IP=$IP_PID
for _ in $(seq 100); do grep -q -- "--watch .* --code [0-9]" "$WORK/host.log" && break; sleep 0.1; done
code=$(grep -o -- "--join [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
watch_code=$(grep -o -- "--watch [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
[ -n "$code" ] && [ -n "$watch_code" ] || fail "the host printed no codes"
in_ns_bg "$G" guest "$IRONFURY" --join "$HOST_ADDR" --code "$code" 2>"$WORK/guest.log"
GUEST_IP=$IP_PID
in_ns_bg "$G" watcher "$PROBE" outlast "$HOST_ADDR" "$PORT" "$watch_code" 30 >"$WORK/watch.log" 2>&1
WATCHER_IP=$IP_PID
# The host ends only once both are in and the watcher has seen the game going on.
for _ in $(seq 600); do
  grep -q "joined as" "$WORK/guest.log" && grep -q "watched" "$WORK/watch.log" && break
  ended "$WATCHER_IP" && break
  sleep 0.1
done
grep -q "watched" "$WORK/watch.log" || fail "the watcher did not see the game: $(cat "$WORK/watch.log")"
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
