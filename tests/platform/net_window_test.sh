#!/usr/bin/env bash
# Both machines of a match show the same picture: both windows under Xvfb, keys typed into each
# (the guest starts the match and walks fighter two, the host walks fighter one), both captured and
# compared pixel by pixel.
set -euo pipefail
IRONFURY=$1 CHECK=$2 GOLDEN=$3
WORK=$(mktemp -d)
HOST_PID= GUEST_PID= XVFB_PID=
cleanup() {
  local p
  for p in "$GUEST_PID" "$HOST_PID"; do [ -n "$p" ] && kill -KILL "$p" 2>/dev/null || true; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.log; do [ -f "$f" ] && { echo "--- $(basename "$f")"; tail -5 "$f"; }; done
  exit 1
}
source "$(dirname "$0")/../../tools/xvfb.sh"
source "$(dirname "$0")/wait_for.sh"
start_xvfb 190 199
export SDL_AUDIODRIVER=dummy ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

for try in 1 2 3 4 5; do
  PORT=$((20000 + RANDOM % 40000))
  "$IRONFURY" --host --no-port-mapping --port "$PORT" 2>"$WORK/host.log" &
  HOST_PID=$!
  for _ in $(seq 100); do grep -q -- "--watch .* --code [0-9]\|cannot listen" "$WORK/host.log" && break; sleep 0.1; done
  grep -q -- "--watch .* --code [0-9]" "$WORK/host.log" && break
  wait "$HOST_PID" || true
  HOST_PID=
done
[ -n "$HOST_PID" ] || fail "the host did not start"
CODE=$(grep -o -- "--join [^ ]* --code [0-9-]*" "$WORK/host.log" | head -1 | awk '{print $NF}')
HOST_WID=$(timeout 20 xdotool search --sync --name " play $CODE .*waiting for the second player" | head -1) ||
  fail "no host window saying it waits for the second player"
"$IRONFURY" --join "127.0.0.1:$PORT" --code "$CODE" 2>"$WORK/guest.log" &
GUEST_PID=$!
GUEST_WID=$(timeout 20 xdotool search --sync --name "playing at 127.0.0.1" | head -1) || fail "no guest window"
timeout 20 xdotool search --sync --name " play $CODE .* - delay [0-9]* ms" >/dev/null || fail "the host's title does not show the match's delay"

# Types keys into one window: $1 the window, then the keys.
type_into() {
  local wid=$1
  shift
  xdotool windowfocus --sync "$wid"
  local k
  for k in "$@"; do xdotool key "$k"; sleep 0.15; done
}
# Side by side, so neither covers the other when captured; 640 wide, so every game pixel covers a
# whole window column and the comparison can ask for every pixel.
xdotool windowsize --sync "$HOST_WID" 640 480 windowmove --sync "$HOST_WID" 0 0
xdotool windowsize --sync "$GUEST_WID" 640 480 windowmove --sync "$GUEST_WID" 700 0

wait_check() { kill -0 "$HOST_PID" 2>/dev/null && kill -0 "$GUEST_PID" 2>/dev/null || fail "a program ended while waiting for $1"; }
# The host's window shows a match in progress: mostly sky (colour 11) between rows 21 and 150.
host_shows_match() {
  xwd -silent -id "$HOST_WID" >"$WORK/host.xwd" || fail "no screenshot of the host's window"
  sky=$("$CHECK" "$WORK/host.xwd" --count 0 21 639 150 11) || fail "the host's window cannot be read"
  [ "$sky" -gt $((640 * 130 * 9 / 10)) ]
}
# Both windows captured at once; the host's read back as colour numbers (any picture will do as the
# expected one here), then the guest's against exactly that.
guest_shows_hosts_picture() {
  xwd -silent -id "$HOST_WID" >"$WORK/host.xwd" || fail "no screenshot of the host's window"
  xwd -silent -id "$GUEST_WID" >"$WORK/guest.xwd" || fail "no screenshot of the guest's window"
  rm -f "$WORK/host.png"
  "$CHECK" "$WORK/host.xwd" "$GOLDEN/match-first-pass.png" "$WORK/host.png" >"$WORK/readback.log" || true
  [ -s "$WORK/host.png" ] || fail "the host's window could not be read back"
  "$CHECK" "$WORK/guest.xwd" "$WORK/host.png" "$WORK/guest.png" >"$WORK/same.log"
}
# The guest's window against the host's picture read back last (while the game stands still).
guest_shows_the_still_picture() {
  xwd -silent -id "$GUEST_WID" >"$WORK/guest.xwd" || fail "no screenshot of the guest's window"
  "$CHECK" "$WORK/guest.xwd" "$WORK/host.png" "$WORK/guest.png" >"$WORK/same.log"
}

type_into "$GUEST_WID" a           # past the title, from the guest
type_into "$GUEST_WID" 2 2 8 8 5   # the menu's cursor down and up, then Start Game
wait_for "a match in the host's window" host_shows_match
type_into "$GUEST_WID" 4 4 4       # fighter two walks left
type_into "$HOST_WID" s s          # fighter one walks right
host_shows_match || fail "the host does not show a match after the walks: $sky pixels of sky"
wait_for "the host's picture in the guest's window" guest_shows_hosts_picture
echo "host: a match, $sky pixels of sky; guest against host: $(cat "$WORK/same.log")"
# The match stands still: only the guest's window changes, and it shows the picture whole again.
# (Full screen needs a window manager, which Xvfb has not: SDL then draws for a size the window never gets.)
xdotool windowsize --sync "$GUEST_WID" 1280 400 windowmove --sync "$GUEST_WID" 0 500
wait_for "the still picture in the guest's window made larger" guest_shows_the_still_picture
echo "guest at 1280 x 400: $(cat "$WORK/same.log")"
kill -TERM "$HOST_PID"
wait "$HOST_PID" || true
HOST_PID=
status=0
for _ in $(seq 100); do kill -0 "$GUEST_PID" 2>/dev/null || break; sleep 0.05; done
wait "$GUEST_PID" || status=$?
GUEST_PID=
[ "$status" = 0 ] || fail "the guest ended with status $status after its host ended"
echo "net_window: all passed"
