#!/usr/bin/env bash
# Over 127.0.0.1: two machines and a watcher playing the same 300 keys a side to the same end, an
# older protocol refused, a flood of noise during a match; then the real programs joining,
# watching, refused, killed or silent, and the host ending or killed.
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

rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# A match of the probe's own on a free port: PROBE_PORT, HOST_PID; the host's lines in $WORK/$1.log.
readonly PLAY=1111-2222 WATCH=3333-4444
start_probe_host() {
  local name=$1 secs=$2 try
  for try in 1 2 3 4 5; do
    PROBE_PORT=$((20000 + RANDOM % 40000))
    "$PROBE" host "$PROBE_PORT" "$PLAY" "$WATCH" "$secs" >"$WORK/$name.log" 2>&1 &
    HOST_PID=$!
    PIDS+=("$HOST_PID")
    wait_for_line "$WORK/$name.log" 10 "serving on\|cannot listen" || fail "the probe's host did not start"
    grep -q "serving on" "$WORK/$name.log" && return 0
    wait "$HOST_PID" || true
  done
  fail "no free port for the probe's host"
}

# The line each machine ended on, without its stalls (this machine's own): picture, sound, keys.
ending() { grep -o "picture .* dropped by the game)" "$1"; }

echo "Two machines and a watcher: 300 keys a side, the same end on all three"
readonly MATCH_S=12
start_probe_host match "$MATCH_S"
"$PROBE" watch 127.0.0.1 "$PROBE_PORT" "$WATCH" "$MATCH_S" >"$WORK/watch.log" 2>&1 &
WATCHER=$!
PIDS+=("$WATCHER")
"$PROBE" join 127.0.0.1 "$PROBE_PORT" "$PLAY" "$MATCH_S" >"$WORK/join.log" 2>&1 || fail "the second player: $(cat "$WORK/join.log")"
wait "$HOST_PID" || fail "the host's player: $(tail -1 "$WORK/match.log")"
wait "$WATCHER" || fail "the watcher: $(cat "$WORK/watch.log")"
for who in join watch; do
  [ "$(ending "$WORK/match.log")" = "$(ending "$WORK/$who.log")" ] ||
    fail "the $who machine ended elsewhere: $(tail -1 "$WORK/$who.log") against $(tail -1 "$WORK/match.log")"
done
grep -q "keys 600 " "$WORK/match.log" || fail "not every key was typed: $(tail -1 "$WORK/match.log")"
echo "  host:    $(tail -1 "$WORK/match.log")"
echo "  guest:   $(tail -1 "$WORK/join.log")"
echo "  watcher: $(tail -1 "$WORK/watch.log")"

echo "A player of the protocol before is told to update"
start_probe_host older 5
"$PROBE" older 127.0.0.1 "$PROBE_PORT" "$PLAY" >"$WORK/older-guest.log" 2>&1 || fail "$(cat "$WORK/older-guest.log")"
wait_for_line "$WORK/older.log" 5 "turned away 127.0.0.1: .*update the game" || fail "the host did not say it turned away an older peer"
echo "  guest: $(cat "$WORK/older-guest.log")"
echo "  host:  $(grep "turned away" "$WORK/older.log")"
kill -TERM "$HOST_PID" 2>/dev/null || true

echo "A flood of noise at the host's port during a match"
start_probe_host flooded "$MATCH_S"
"$PROBE" join 127.0.0.1 "$PROBE_PORT" "$PLAY" "$MATCH_S" >"$WORK/flooded-join.log" 2>&1 &
JOIN=$!
PIDS+=("$JOIN")
wait_for_line "$WORK/flooded.log" 10 "input delay" || fail "the match did not start"
BEFORE=$(rss_kb "$HOST_PID")
"$PROBE" junk 127.0.0.1 "$PROBE_PORT" 300000 3 >"$WORK/junk.log" 2>&1 || fail "the noise could not be sent"
AFTER=$(rss_kb "$HOST_PID")
wait "$JOIN" || fail "the second player, in the flood: $(cat "$WORK/flooded-join.log")"
wait "$HOST_PID" || fail "the host's player, in the flood: $(tail -1 "$WORK/flooded.log")"
[ "$(ending "$WORK/flooded.log")" = "$(ending "$WORK/flooded-join.log")" ] || fail "the flooded match ended apart"
echo "  $(cat "$WORK/junk.log"); the host's memory $BEFORE kB before, $AFTER kB after; both ended alike"
[ $((AFTER - BEFORE)) -lt 16384 ] || fail "the host's memory grew by $((AFTER - BEFORE)) kB under the flood"

echo "A window and a headless machine play to the same end, the delay long enough for the window's sound to lag"
for try in 1 2 3 4 5; do
  PROBE_PORT=$((20000 + RANDOM % 40000))
  "$PROBE" host "$PROBE_PORT" "$PLAY" "$WATCH" 4 2 50 0 >"$WORK/mixed.log" 2>&1 &
  HOST_PID=$!
  PIDS+=("$HOST_PID")
  wait_for_line "$WORK/mixed.log" 10 "serving on\|cannot listen" || fail "the probe's host did not start"
  grep -q "serving on" "$WORK/mixed.log" && break
  wait "$HOST_PID" || true
done
IRONFURY_CODE=$PLAY "$IRONFURY" --join "127.0.0.1:$PROBE_PORT" 2>"$WORK/mixed-window.log" &
WINDOW=$!
PIDS+=("$WINDOW")
wait "$HOST_PID" || fail "the headless host against a window: $(tail -1 "$WORK/mixed.log")"
wait_end "$WINDOW" 10 || fail "the window outlived the headless host"
[ "$ENDED" = 0 ] || fail "the window ended with status $ENDED: $(tail -1 "$WORK/mixed-window.log")"
echo "  host: $(tail -1 "$WORK/mixed.log"); window: $(tail -1 "$WORK/mixed-window.log")"

echo "The programs: joining, watching and being turned away"
start_host "$IRONFURY"
join_ok guest "$IRONFURY" --join
FIRST=$GUEST_PID
wait_for_line "$WORK/guest.log" 10 "the match starts: round trip .* input delay" || fail "the guest heard no start"
wait_for_line "$WORK/host.log" 10 "the match starts: round trip .* input delay" || fail "the host started no match"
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

echo "Watchers come and go"
W=()
for n in 1 2 3; do join_ok "w$n" "$IRONFURY" --watch; W+=("$GUEST_PID"); done
kill -KILL "${W[0]}"
kill -TERM "${W[1]}"
join_ok w4 "$IRONFURY" --watch

echo "The second player is killed: the host's match ends at once, saying so (1)"
kill -KILL "$FIRST"
wait_end "$HOST_PID" 10 || fail "the host's match outlived its second player by 10 s"
[ "$ENDED" = 1 ] || fail "the host whose second player was killed gave status $ENDED"
grep -q "the second player at 127.0.0.1 left the match" "$WORK/host.log" || fail "the host did not say its player left: $(tail -3 "$WORK/host.log")"
for who in "$GUEST_PID" "${W[2]}"; do
  wait_end "$who" 10 || fail "a watcher outlived its host"
done
echo "  host: $(grep "left the match" "$WORK/host.log")"

echo "The second player goes silent: the host's match ends, saying so (1)"
start_host "$IRONFURY"
join_ok guest "$IRONFURY" --join
wait_for_line "$WORK/host.log" 10 "the match starts" || fail "the host started no match"
kill -STOP "$GUEST_PID"
wait_end "$HOST_PID" 10 || fail "the host's match outlived its silent player by 10 s"
[ "$ENDED" = 1 ] || fail "the host whose second player fell silent gave status $ENDED"
echo "  host: $(grep -v "served" "$WORK/host.log" | tail -1)"
kill -KILL "$GUEST_PID"

echo "A watcher killed says nothing: the host lets it go once it has heard nothing for a while"
start_host "$IRONFURY"
join_ok watcher "$IRONFURY" --watch
wait_for_line "$WORK/host.log" 5 ": 1 watching: 1 joined$" || fail "the host did not count its watcher: $(tail -3 "$WORK/host.log")"
kill -KILL "$GUEST_PID"
wait_for_line "$WORK/host.log" 15 ": 0 watching: 1 left$" || fail "the host kept a killed watcher for 15 s: $(tail -3 "$WORK/host.log")"
echo "  host: $(tail -1 "$WORK/host.log")"
kill -TERM "$HOST_PID"
wait_end "$HOST_PID" 10 || fail "the host did not end"

echo "The host ends: its guests end too, saying so (0), or it is killed (1)"
start_host "$IRONFURY"
join_ok guest "$IRONFURY" --join
GUEST=$GUEST_PID
join_ok watcher "$IRONFURY" --watch
kill -TERM "$HOST_PID"
wait_end "$HOST_PID" 10 || fail "the host did not end"
for who in "$GUEST" "$GUEST_PID"; do
  wait_end "$who" 10 || fail "a guest outlived its host"
  [ "$ENDED" = 0 ] || fail "a guest of a host that ended gave status $ENDED"
done
grep -q "the host ended the game" "$WORK/guest.log" || fail "the guest did not say the host ended: $(cat "$WORK/guest.log")"
echo "  guest: $(tail -1 "$WORK/guest.log")"
grep -q "served 2 peers, " "$WORK/host.log" || fail "the host's last line: $(tail -1 "$WORK/host.log")"
echo "  host: $(tail -1 "$WORK/host.log")"
start_host "$IRONFURY"
join_ok guest "$IRONFURY" --join
GUEST=$GUEST_PID
join_ok watcher "$IRONFURY" --watch
kill -KILL "$HOST_PID"
for who in "$GUEST" "$GUEST_PID"; do
  wait_end "$who" 10 || fail "a guest outlived its killed host by 10 s"
  [ "$ENDED" = 1 ] || fail "a guest of a killed host gave status $ENDED"
done
grep -q "lost the connection" "$WORK/guest.log" || fail "the guest did not say the connection was lost: $(cat "$WORK/guest.log")"
echo "  guest: $(tail -1 "$WORK/guest.log")"

echo "A host waits for its player; ended so, it served no one"
start_host "$IRONFURY"
sleep 0.5
kill -0 "$HOST_PID" || fail "the host did not wait for its player"
kill -TERM "$HOST_PID"
wait_end "$HOST_PID" 10 || fail "the host did not end"
grep -q "served 0 peers, " "$WORK/host.log" || fail "the host's last line: $(tail -1 "$WORK/host.log")"

echo "network: all passed"
