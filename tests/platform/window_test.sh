# Shared by the window tests: private Xvfb displays, cases run at once, one on each display, and
# starting, waiting for, failing and comparing. Sourced after REPLAY and CHECK are set.

fail() { echo "FAIL: $*"; exit 1; }

XVFB_PIDS=()
DISPLAYS=()
CASE_LOGS=

window_test_cleanup() {
  local pid
  for pid in "${XVFB_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$CASE_LOGS" ] && rm -rf "$CASE_LOGS"
  return 0
}

# window_test_setup COUNT FIRST LAST: starts COUNT Xvfb servers on free display numbers in
# FIRST..LAST, one after the other so that no two take the same number.
window_test_setup() {
  local count=$1 i
  trap window_test_cleanup EXIT
  source "$(dirname "${BASH_SOURCE[0]}")/../../tools/xvfb.sh"
  for ((i = 0; i < count; ++i)); do
    start_xvfb "$2" "$3" || fail "only $i of $count Xvfb displays could be started in :$2..:$3"
    XVFB_PIDS+=("$XVFB_PID")
    DISPLAYS+=("$DISPLAY")
  done
  CASE_LOGS=$(mktemp -d)
  export SDL_AUDIODRIVER=dummy
  # Leak checks stay on for the game's own code in every headless test. Here, the libraries SDL
  # loads for a desktop (D-Bus, X11 and GL drivers it unloads again) keep allocations for the
  # life of the process, which the leak checker would report as ours.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
}

# run_cases CASE...: runs each case (a function) at once on its own display, with its own WORK
# folder; then shows each case's output in order. Fails when any case failed.
run_cases() {
  local i=0 name pids=() failed=()
  [ $# -le ${#DISPLAYS[@]} ] || fail "$# cases for ${#DISPLAYS[@]} displays"
  for name in "$@"; do
    (
      export DISPLAY=${DISPLAYS[$i]}
      WORK=$(mktemp -d)
      PID=
      trap '[ -n "${PID:-}" ] && kill -9 "$PID" 2>/dev/null; rm -rf "$WORK"' EXIT
      "$name"
    ) >"$CASE_LOGS/$i.log" 2>&1 &
    pids+=($!)
    i=$((i + 1))
  done
  i=0
  for name in "$@"; do
    wait "${pids[$i]}" || failed+=("$name")
    echo "== $name (on ${DISPLAYS[$i]})"
    cat "$CASE_LOGS/$i.log"
    i=$((i + 1))
  done
  [ ${#failed[@]} = 0 ] || fail "${#failed[@]} of $# cases failed: ${failed[*]}"
}

# Starts a program and waits for its window; sets PID and WID.
start() {
  "$1" >"$WORK/out.log" 2>&1 &
  PID=$!
  WID=$(timeout 20 xdotool search --sync --name "$2" | head -1) || fail "no window named $2: $(cat "$WORK/out.log")"
  xdotool windowfocus --sync "$WID"
}

# How many game pixels of the box (X0, Y0)-(X1, Y1) show one of the colours, in the window now.
window_count() {
  xwd -silent -id "$WID" >"$WORK/now.xwd" || fail "no screenshot of the window"
  "$CHECK" "$WORK/now.xwd" --count "$@"
}

source "$(dirname "${BASH_SOURCE[0]}")/wait_for.sh"
wait_check() { kill -0 "$PID" 2>/dev/null || fail "the program ended while waiting for $1: $(cat "$WORK/out.log")"; }

# Compares the window with the replay picture made from a key script.
compare() {
  local name=$1 edition=$2 script=$3 at=$4
  printf '%b' "$script" >"$WORK/$name.keys"
  "$REPLAY" game --edition "$edition" --keys "$WORK/$name.keys" --until $((at + 1)) --dump "$at=$WORK/$name.png" >/dev/null
  xwd -silent -id "$WID" >"$WORK/$name.xwd"
  "$CHECK" "$WORK/$name.xwd" "$WORK/$name.png" "$WORK/$name-actual.png" || fail "$name: the window does not show the game's picture"
}
