#!/usr/bin/env bash
# ironfury-replay's exit statuses and messages: what goes to stderr, and outputs that cannot be written.
set -euo pipefail
REPLAY=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
printf 'cls\n' >"$WORK/cls.draw"
printf 'tone 440 2\n' >"$WORK/tone.draw"
printf 'cls\ncolour 16\n' >"$WORK/illegal.draw"
printf '0.5 Space\n' >"$WORK/space.keys"
NOWHERE=$WORK/no/such/folder

failures=0
# status | stderr lines ("-" for any number) | what stderr's first line holds (fixed text) | arguments
while IFS='|' read -r want lines text args; do
  status=0
  # shellcheck disable=SC2086
  "$REPLAY" $args </dev/null >"$WORK/out" 2>"$WORK/err" || status=$?
  got_lines=$(wc -l <"$WORK/err")
  problem=
  [ "$status" = "$want" ] || problem="status $status, expected $want"
  [ "$lines" = - ] || [ "$got_lines" = "$lines" ] || problem="$problem; $got_lines lines on stderr, expected $lines"
  if [ -n "$text" ]; then
    head -1 "$WORK/err" | grep -qF -- "$text" || problem="$problem; stderr does not begin with '$text'"
  fi
  if [ "$want" = 2 ] && [ -s "$WORK/out" ]; then problem="$problem; a usage error printed on stdout"; fi
  if [ -n "$problem" ]; then
    echo "FAIL: ironfury-replay $args: ${problem#; }"
    sed 's/^/  stdout: /' "$WORK/out"
    sed 's/^/  stderr: /' "$WORK/err"
    failures=$((failures + 1))
  else
    echo "ok: $want  ironfury-replay $args"
  fi
done <<CASES
2|-|usage: ironfury-replay game|
2|-|ironfury-replay: unknown mode play|play
2|1|ironfury-replay: game needs --edition|game
2|1|ironfury-replay: --edition is en or it|game --edition fr
2|1|ironfury-replay: --until needs a value|game --edition en --until
2|1|$WORK/missing.keys:0: cannot read the file|game --edition en --keys $WORK/missing.keys
2|-|ironfury-replay: unknown option --commands for game|game --edition en --commands $WORK/cls.draw
0|0||--help
0|0||game --edition en --until 1 --keys $WORK/space.keys --dump 0.5=$WORK/ok.png --sound-log $WORK/ok.log
3|1|ironfury-replay: cannot write $NOWHERE/title.png|game --edition en --until 1 --dump 0.5=$NOWHERE/title.png
3|1|ironfury-replay: cannot write /dev/full|game --edition en --until 1 --dump 0.5=/dev/full
3|1|ironfury-replay: cannot write $NOWHERE/sound.log|game --edition it --until 1 --sound-log $NOWHERE/sound.log
3|1|ironfury-replay: cannot write /dev/full|game --edition en --until 2 --sound-log /dev/full
0|0||draw --commands $WORK/tone.draw --dump $WORK/tone.png --sound-log $WORK/tone.log
1|1|line 2: Illegal function call|draw --commands $WORK/illegal.draw
3|1|ironfury-replay: cannot write $NOWHERE/cls.png|draw --commands $WORK/cls.draw --dump $NOWHERE/cls.png
3|1|ironfury-replay: cannot write /dev/full|draw --commands $WORK/cls.draw --dump /dev/full
3|1|ironfury-replay: cannot write /dev/full|draw --commands $WORK/tone.draw --sound-log /dev/full
CASES
# What the successful runs wrote is there and whole.
for f in ok.png ok.log tone.png; do [ -s "$WORK/$f" ] || { echo "FAIL: $f was not written"; failures=$((failures + 1)); }; done
[ "$(cat "$WORK/tone.log" 2>/dev/null)" != "" ] || { echo "FAIL: the tone's sound log is empty"; failures=$((failures + 1)); }
[ "$failures" = 0 ] || { echo "FAIL: $failures cases of ironfury-replay's statuses"; exit 1; }
echo "ironfury-replay: every status and message as documented"
