#!/usr/bin/env bash
# The real programs over 127.0.0.1: joining, watching, refusals, a guest that quits, is killed or
# goes silent, watchers coming and going, the host ending or killed, and a flood of noise.
# Windows and sound are SDL's dummy drivers: what is checked here is what crosses the network.
set -euo pipefail
IRONFURY=$1 IRONFURY_IT=$2 PROBE=$3
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -5 "$f"; }; done
  exit 1
}
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
# Under the address sanitizer: the libraries SDL loads keep allocations for the life of the process.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
readonly REJOIN_BOUND_S=5  # a guest gone, killed or silent frees the seat within this

# Waits up to $2 seconds for the file $1 to hold the pattern $3.
wait_for_line() {
  local i
  for i in $(seq $(($2 * 20))); do grep -q -- "$3" "$1" 2>/dev/null && return 0; sleep 0.05; done
  return 1
}

# Waits up to $2 seconds for process $1 to end; its status in ENDED.
wait_end() {
  local i
  ENDED=
  for i in $(seq $(($2 * 20))); do kill -0 "$1" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$1" 2>/dev/null && return 1
  ENDED=0
  wait "$1" || ENDED=$?
}

# Starts a serving host of program $1 on a free port: HOST_PID, PORT, CODE (to play), WATCH_CODE.
start_host() {
  local try
  for try in 1 2 3 4 5; do
    PORT=$((20000 + RANDOM % 40000))
    "$1" --host --no-port-mapping --port "$PORT" 2>"$WORK/host.log" &
    HOST_PID=$!
    PIDS+=("$HOST_PID")
    wait_for_line "$WORK/host.log" 10 "serving on UDP port\|cannot listen" || fail "the host did not start"
    if grep -q "serving on" "$WORK/host.log"; then
      wait_for_line "$WORK/host.log" 5 "--watch .* --code [0-9]" || fail "the host printed no join codes"
      CODE=$(grep -o -- "--join [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
      WATCH_CODE=$(grep -o -- "--watch [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
      return 0
    fi
    wait "$HOST_PID" || true
  done
  fail "no free port for the host"
}

# Starts `program --join|--watch` in the background as NAME: NAME's log is $WORK/NAME.log; GUEST_PID.
start_guest() {
  local name=$1 program=$2 how=$3 code=${4:-}
  [ -n "$code" ] || { [ "$how" = --watch ] && code=$WATCH_CODE || code=$CODE; }
  "$program" "$how" "127.0.0.1:$PORT" --code "$code" 2>"$WORK/$name.log" &
  GUEST_PID=$!
  PIDS+=("$GUEST_PID")
}

# A guest that must get in: waits for its line of welcome.
join_ok() {
  start_guest "$@"
  wait_for_line "$WORK/$1.log" 10 "joined as\|watching the game" || fail "$1 did not get in: $(cat "$WORK/$1.log")"
}

# A guest that must be turned away with `why`, status 1.
refused() {
  local name=$1 why=$2
  shift 2
  start_guest "$name" "$@"
  wait_end "$GUEST_PID" 15 || fail "$name: still running, expected a refusal"
  [ "$ENDED" = 1 ] || fail "$name: status $ENDED, expected 1"
  grep -q -- "$why" "$WORK/$name.log" || fail "$name: expected '$why', got: $(cat "$WORK/$name.log")"
  echo "  $name: refused: $(cat "$WORK/$name.log")"
}

# The host's game is alive: a watcher sees its picture change.
host_plays_on() {
  "$PROBE" watch 127.0.0.1 "$PORT" "$WATCH_CODE" "$1" >"$WORK/probe.log" 2>&1 || fail "the host's game stopped: $(cat "$WORK/probe.log")"
}

# Within the bound, a new second player gets in.
rejoin_within_bound() {
  local name=$1 t0
  t0=$(date +%s%N)
  # Tries until a little past the bound, so a late seat shows as late rather than as never.
  while [ $(($(date +%s%N) - t0)) -lt $(((REJOIN_BOUND_S + 2) * 1000000000)) ]; do
    start_guest "$name" "$IRONFURY" --join
    if wait_for_line "$WORK/$name.log" 10 "joined as\|refused"; then
      grep -q "joined as" "$WORK/$name.log" && break
    fi
    wait_end "$GUEST_PID" 5 || true
    sleep 0.1
  done
  grep -q "joined as" "$WORK/$name.log" || fail "$name: no new guest got in"
  local ms=$((($(date +%s%N) - t0) / 1000000))
  [ "$ms" -le $((REJOIN_BOUND_S * 1000)) ] || fail "$name: the seat was free only after $ms ms"
  echo "  $name: a new guest got in after $ms ms"
}

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

echo "Joining, watching and being turned away"
start_host "$IRONFURY"
host_plays_on 5
join_ok guest "$IRONFURY" --join
FIRST=$GUEST_PID
refused second-guest "already has a second player" "$IRONFURY" --join
join_ok watcher "$IRONFURY" --watch
echo "The code off the command line: from the environment, and piped in"
IRONFURY_CODE=$WATCH_CODE "$IRONFURY" --watch "127.0.0.1:$PORT" 2>"$WORK/env-watcher.log" &
ENV_WATCHER=$!
PIDS+=("$ENV_WATCHER")
echo "$WATCH_CODE" | "$IRONFURY" --watch "127.0.0.1:$PORT" 2>"$WORK/piped-watcher.log" &
PIPED_WATCHER=$!
PIDS+=("$PIPED_WATCHER")
wait_for_line "$WORK/env-watcher.log" 10 "watching the game" || fail "a watcher with its code in IRONFURY_CODE did not get in"
wait_for_line "$WORK/piped-watcher.log" 10 "watching the game" || fail "a watcher with its code piped in did not get in"
! tr '\0' ' ' <"/proc/$ENV_WATCHER/cmdline" | grep -q -- "${WATCH_CODE}" || fail "the code shows in the process list"
kill -TERM "$ENV_WATCHER" "$PIPED_WATCHER"
"$IRONFURY" --watch "127.0.0.1:$PORT" </dev/null 2>"$WORK/no-code.log" && fail "a watcher with no code at all ran"
grep -q "no join code" "$WORK/no-code.log" || fail "a watcher with no code did not say so: $(cat "$WORK/no-code.log")"
refused wrong-code "join code is wrong" "$IRONFURY" --watch 1111-2222
refused watch-code-for-the-seat "join code is wrong" "$IRONFURY" --join "$WATCH_CODE"
refused other-edition "other edition" "$IRONFURY_IT" --join

grep -q "the second player joined from 127.0.0.1" "$WORK/host.log" || fail "the host did not say the guest joined"
grep -q "turned away 127.0.0.1: the join code is wrong" "$WORK/host.log" || fail "the host did not say whom it turned away"
echo "A guest that is killed, goes silent or quits"
kill -KILL "$FIRST"
rejoin_within_bound after-kill
wait_for_line "$WORK/host.log" 5 "the second player at 127.0.0.1 left" || fail "the host did not say its guest left"
host_plays_on 5
kill -STOP "$GUEST_PID"
STOPPED=$GUEST_PID
rejoin_within_bound after-silence
# Woken, the silent one learns why the host let it go.
kill -CONT "$STOPPED"
wait_end "$STOPPED" 10 || fail "a guest the host dropped is still running"
grep -q "the host dropped you: nothing heard from you" "$WORK/after-kill.log" ||
  fail "the dropped guest did not say why: $(cat "$WORK/after-kill.log")"
echo "  after-kill: $(tail -1 "$WORK/after-kill.log")"
host_plays_on 5
kill -TERM "$GUEST_PID"
wait_end "$GUEST_PID" 5 || fail "a guest ended with SIGTERM is still running"
[ "$ENDED" = 143 ] || fail "a guest ended with SIGTERM gave status $ENDED"
rejoin_within_bound after-quit

echo "Watchers come and go"
W=()
for n in 1 2 3; do join_ok "w$n" "$IRONFURY" --watch; W+=("$GUEST_PID"); done
kill -KILL "${W[0]}"
kill -TERM "${W[1]}"
join_ok w4 "$IRONFURY" --watch
host_plays_on 5

echo "A flood of noise at the host's port"
BEFORE=$(rss_kb "$HOST_PID")
"$PROBE" junk 127.0.0.1 "$PORT" 300000 3 >"$WORK/junk.log" 2>&1 &
JUNK=$!
PIDS+=("$JUNK")
host_plays_on 60
wait "$JUNK" || fail "the noise could not be sent"
AFTER=$(rss_kb "$HOST_PID")
echo "  $(cat "$WORK/junk.log"); the host's memory $BEFORE kB before, $AFTER kB after"
[ $((AFTER - BEFORE)) -lt 16384 ] || fail "the host's memory grew by $((AFTER - BEFORE)) kB under the flood"
kill -0 "$GUEST_PID" || fail "the guest was lost in the flood"

echo "The host ends: its guests end too, saying so (0), or it is killed (1)"
kill -TERM "$HOST_PID"
wait_end "$HOST_PID" 10 || fail "the host did not end"
for who in "$GUEST_PID" "${W[2]}"; do
  wait_end "$who" 10 || fail "a guest outlived its host"
  [ "$ENDED" = 0 ] || fail "a guest of a host that ended gave status $ENDED"
done
grep -q "the host ended the game" "$WORK/after-quit.log" || fail "the guest did not say the host ended: $(cat "$WORK/after-quit.log")"
echo "  after-quit: $(tail -1 "$WORK/after-quit.log")"
start_host "$IRONFURY"
join_ok guest "$IRONFURY" --join
GUEST=$GUEST_PID
join_ok watcher "$IRONFURY" --watch
kill -KILL "$HOST_PID"
for who in "$GUEST" "$GUEST_PID"; do
  wait_end "$who" 10 || fail "a guest outlived its killed host by 10 s"
  [ "$ENDED" = 1 ] || fail "a guest of a killed host gave status $ENDED"
done
grep -q "lost the connection" "$WORK/guest.log" || fail "the guest did not say the connection was lost"
echo "  guest: $(tail -1 "$WORK/guest.log")"
echo "Keys forged from the guest's address, the ones that quit the game"
if [ "$(id -u)" = 0 ]; then
  start_host "$IRONFURY"
  "$PROBE" forge 127.0.0.1 "$PORT" "$CODE" >"$WORK/forge.log" 2>&1 || fail "$(cat "$WORK/forge.log")"
  wait_end "$HOST_PID" 10 || fail "the guest's own Esc, 8, 5 did not end the host"
  echo "  $(cat "$WORK/forge.log")"
else
  echo "  not run: forging datagrams from another's address takes root"
fi
echo "A guest's key wakes the host's resting game at once"
# The menu rests between keys as an idle game does; a key that waited for the rest to end would
# take tens to hundreds of milliseconds. A loaded machine stays far below this.
readonly GUEST_KEY_MEDIAN_BOUND_MS=25
start_host "$IRONFURY"
"$PROBE" latency 127.0.0.1 "$PORT" "$CODE" 21 >"$WORK/latency.log" 2>&1 || fail "$(cat "$WORK/latency.log")"
median=$(awk '{ print $2 }' "$WORK/latency.log")
awk -v m="$median" -v b="$GUEST_KEY_MEDIAN_BOUND_MS" 'BEGIN { exit !(m < b) }' ||
  fail "a guest's key took $median ms to change the picture (median of 21; bound $GUEST_KEY_MEDIAN_BOUND_MS ms)"
echo "  $(cat "$WORK/latency.log")"
kill -TERM "$HOST_PID"
wait_end "$HOST_PID" 10 || fail "the host did not end"
echo "The host's last line counts the peers it served"
start_host "$IRONFURY"
kill -TERM "$HOST_PID"
wait_end "$HOST_PID" 10 || fail "the host did not end"
grep -q "served 0 peers, " "$WORK/host.log" || fail "the host's last line: $(tail -1 "$WORK/host.log")"
start_host "$IRONFURY"
join_ok guest "$IRONFURY" --join
kill -TERM "$HOST_PID"
wait_end "$HOST_PID" 10 || fail "the host did not end"
grep -q "served 1 peer, " "$WORK/host.log" || fail "the host's last line: $(tail -1 "$WORK/host.log")"
echo "  host: $(tail -1 "$WORK/host.log")"
wait_end "$GUEST_PID" 10 || fail "a guest outlived its host"

echo "network: all passed"
