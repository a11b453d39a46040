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
    kill -0 "$XVFB_PID" 2>/dev/null && break
    XVFB_PID=
  done
  rm -f "$log"
  [ -n "$XVFB_PID" ] || { echo "no Xvfb display could be started"; return 1; }
}
