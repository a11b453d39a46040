# Starts a private Xvfb display for the window tests and measurements. Sourced.
# start_xvfb FIRST LAST: takes the first free display number in FIRST..LAST, sets DISPLAY and
# XVFB_PID, and waits until the server answers. The caller kills XVFB_PID when done.
start_xvfb() {
  local n log=${TMPDIR:-/tmp}/ironfury-xvfb.$$.log
  XVFB_PID=
  for n in $(seq "$1" "$2"); do
    [ -e /tmp/.X$n-lock ] && continue
    Xvfb ":$n" -screen 0 1600x1200x24 -nolisten tcp >"$log" 2>&1 &
    XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
    # Another program may have started a server on the same number at the same moment: the one
    # that answered is ours only if its lock names our server.
    [ "$(tr -d ' \n' </tmp/.X$n-lock 2>/dev/null)" = "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null && break
    kill "$XVFB_PID" 2>/dev/null || true
    XVFB_PID=
  done
  [ -n "$XVFB_PID" ] || { echo "no Xvfb display could be started in :$1..:$2; the last try said:"; cat "$log"; }
  rm -f "$log"
  [ -n "$XVFB_PID" ]
}
