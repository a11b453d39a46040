# Runs the steps of the project's scripts with their output kept in a log. Sourced.
# run_step WHAT LOG COMMAND...: says what it does, keeps everything COMMAND prints in LOG and, on
# a terminal, shows the build's progress on one line. When COMMAND fails, shows the part of LOG
# that explains it (from the first failed build edge, or the tail) and names the failed step.

STEP_SHOWN_LINES=60

run_step() {
  local what=$1 log=$2 status=0 pid
  shift 2
  mkdir -p "$(dirname "$log")"
  echo "-- $what"
  if [ -t 1 ]; then
    "$@" >"$log" 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      step_progress "$log"
      sleep 0.3
    done
    wait "$pid" || status=$?
    printf '\r\033[K'
  else
    "$@" >"$log" 2>&1 || status=$?
  fi
  [ "$status" = 0 ] && return 0
  step_explain "$log"
  echo "FAILED: $what (status $status; the whole output is in $log)" >&2
  return "$status"
}

# The newest "[done/total] ..." line of a ninja log, cut to the terminal's width.
step_progress() {
  local line
  line=$(grep -a -o '^\[[0-9]*/[0-9]*\] .*' "$1" 2>/dev/null | tail -1) || true
  [ -n "$line" ] && printf '\r\033[K%s' "${line:0:$(( ${COLUMNS:-80} - 1 ))}"
  return 0
}

step_explain() {
  local first
  first=$(grep -n -m1 '^FAILED: ' "$1" | cut -d: -f1) || true
  if [ -n "$first" ]; then
    tail -n +"$first" "$1" | head -n "$STEP_SHOWN_LINES" >&2
  else
    tail -n "$STEP_SHOWN_LINES" "$1" >&2
  fi
}

# True when the build in DIR is configured with its tests: ./play configures build/default
# without them, so the first script that wants them configures it again.
configured_with_tests() {
  [ -f "$1/build.ninja" ] && grep -qx 'IRONFURY_TESTS:BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null
}
