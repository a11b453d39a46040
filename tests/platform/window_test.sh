# Shared by the window tests: a private Xvfb, a work folder, and starting, failing and comparing.
# Sourced after REPLAY and CHECK are set; `window_test_setup FIRST LAST` takes a display number.

fail() { echo "FAIL: $*"; exit 1; }

window_test_cleanup() {
  [ -n "${PID:-}" ] && kill -9 "$PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}

window_test_setup() {
  WORK=$(mktemp -d)
  XVFB_PID=
  PID=
  trap window_test_cleanup EXIT
  source "$(dirname "${BASH_SOURCE[0]}")/../../tools/xvfb.sh"
  start_xvfb "$1" "$2"
  export SDL_AUDIODRIVER=dummy
  # Leak checks stay on for the game's own code in every headless test. Here, the libraries SDL
  # loads for a desktop (D-Bus, X11 and GL drivers it unloads again) keep allocations for the
  # life of the process, which the leak checker would report as ours.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
}

# Starts a program and waits for its window; sets PID and WID.
start() {
  "$1" >"$WORK/out.log" 2>&1 &
  PID=$!
  WID=$(timeout 20 xdotool search --sync --name "$2" | head -1) || fail "no window named $2"
  xdotool windowfocus --sync "$WID"
}

# Compares the window with the replay picture made from a key script.
compare() {
  local name=$1 edition=$2 script=$3 at=$4
  printf '%b' "$script" >"$WORK/$name.keys"
  "$REPLAY" game --edition "$edition" --keys "$WORK/$name.keys" --until $((at + 1)) --dump "$at=$WORK/$name.png" >/dev/null
  xwd -silent -id "$WID" >"$WORK/$name.xwd"
  "$CHECK" "$WORK/$name.xwd" "$WORK/$name.png" "$WORK/$name-actual.png" || fail "$name: the window does not show the game's picture"
}
