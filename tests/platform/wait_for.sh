# Sourced by the window tests: waiting for what a window shows instead of sleeping.
# wait_for WHAT CONDITION...: runs CONDITION every tenth of a second until it succeeds; fails after
# WAIT_BOUND_S seconds, saying what did not show. A test that defines wait_check has it called with
# WHAT at every try, to fail at once when the program it waits on has ended.
readonly WAIT_BOUND_S=30  # generous: the slowest wait is a few seconds of game time
wait_for() {
  local what=$1 t0
  shift
  t0=$(date +%s)
  until "$@"; do
    [ $(($(date +%s) - t0)) -lt "$WAIT_BOUND_S" ] || fail "$what did not show within ${WAIT_BOUND_S} s"
    if declare -F wait_check >/dev/null; then wait_check "$what"; fi
    sleep 0.1
  done
}
