#!/usr/bin/env bash
# Remakes the README's pictures (docs/*.png) from the headless game: the title, the menu, a match.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/steps.sh
LOGS=build/logs
[ -f build/default/build.ninja ] || run_step "configuring (cmake --preset default)" $LOGS/screenshots-configure.log cmake --preset default
run_step "building ironfury-replay and scale_png" $LOGS/screenshots-build.log \
  cmake --build --preset default --target ironfury-replay scale_png
B=build/default
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir -p docs
printf '0.5 Space\n2 2\n2.1 2\n2.2 6\n2.3 2\n2.4 2\n2.5 2\n2.6 4\n2.7 4\n2.8 2\n2.9 6\n3.0 6\n' >"$WORK/menu.keys"
{
  echo "0.5 Space"; echo "1.0 5"
  t=1.1; for _ in $(seq 40); do echo "$t s"; t=$(awk "BEGIN{print $t+0.01}"); done
  for _ in $(seq 47); do echo "$t 4"; t=$(awk "BEGIN{print $t+0.01}"); done
  echo "3.0 w"; echo "3.2 8"; echo "3.5 w"
} >"$WORK/match.keys"
run_step "the title" $LOGS/screenshots-title.log $B/ironfury-replay game --edition en --until 2 --dump "1.5=$WORK/title.png"
run_step "the menu" $LOGS/screenshots-menu.log \
  $B/ironfury-replay game --edition en --keys "$WORK/menu.keys" --until 4 --dump "3.5=$WORK/menu.png"
run_step "a match" $LOGS/screenshots-match.log \
  $B/ironfury-replay game --edition en --keys "$WORK/match.keys" --until 4 --dump "3.55=$WORK/match.png"
for shot in title menu match; do
  run_step "scaling the $shot" $LOGS/screenshots-scale.log $B/scale_png "$WORK/$shot.png" "docs/$shot.png" 960
done
echo "wrote docs/title.png docs/menu.png docs/match.png"
