#!/usr/bin/env bash
# The include graph: each layer includes only itself and the layers below it, and only the
# front ends in platform/ include anything beyond the C++ standard library (SDL above all).
set -euo pipefail
ROOT=${1:?usage: layers_test.sh SOURCE_DIR}
cd "$ROOT"
# Lowest first; a layer may include its own headers and those of the layers before it.
LAYERS=(display fight game editions platform)

rank() {
  local i
  for i in "${!LAYERS[@]}"; do
    [ "${LAYERS[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

faults=0
for layer in "${LAYERS[@]}"; do
  [ -d "$layer" ] || { echo "FAIL: no folder $layer/ under $ROOT"; exit 1; }
  own=$(rank "$layer")
  status=0
  includes=$(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include' "$layer") || status=$?
  [ "$status" -le 1 ] || { echo "FAIL: could not read the includes of $layer/"; exit 1; }
  while IFS=: read -r file line text; do
    [ -n "$file" ] || continue
    if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^/\"]+)/ ]]; then
      used=$(rank "${BASH_REMATCH[1]}")
      if [ "$used" -gt "$own" ] || [ "$used" -lt 0 ]; then
        echo "FAIL: $file:$line: $layer/ includes ${BASH_REMATCH[1]}/: $text"
        faults=$((faults + 1))
      fi
    elif [ "$layer" != platform ] && ! [[ $text =~ \#[[:space:]]*include[[:space:]]*\<[a-z_]+\> ]]; then
      echo "FAIL: $file:$line: $layer/ includes a library beyond the standard one: $text"
      faults=$((faults + 1))
    fi
  done <<<"$includes"
done
if [ "$faults" -gt 0 ]; then
  echo "FAIL: $faults include(s) against the layers (${LAYERS[*]}, lowest first)"
  exit 1
fi
echo "layers test passed: every include points down (${LAYERS[*]}, lowest first)"
