#!/usr/bin/env bash
# The include graph: each layer includes only itself and the layers below it, and only the
# front ends in platform/ include anything beyond the C++ standard library (SDL above all).
# Inside platform/ the rooms stand in tiers: the shared parts lowest, the front ends side by side
# above them (none includes another), the desktop programs that join them on top.
set -euo pipefail
ROOT=${1:?usage: layers_test.sh SOURCE_DIR}
cd "$ROOT"
# Lowest first; a layer may include its own headers and those of the layers before it.
LAYERS=(display fight game editions platform)
# Lowest first; a room may include its own headers and those of the tiers before its own.
ROOM_TIERS=("media input pacing run" "headless sdl web net lockstep" "desktop")

rank() {
  local i
  for i in "${!LAYERS[@]}"; do
    [ "${LAYERS[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

tier() {
  local i room
  for i in "${!ROOM_TIERS[@]}"; do
    for room in ${ROOM_TIERS[$i]}; do
      [ "$room" = "$1" ] && { echo "$i"; return; }
    done
  done
  echo -1
}

faults=0
fault() {
  echo "FAIL: $1"
  faults=$((faults + 1))
}

# A file in platform/ includes a header of another room.
check_room() {
  local file=$1 line=$2 text=$3 used=$4
  local own=${file#platform/}
  own=${own%%/*}
  local own_tier used_tier
  own_tier=$(tier "$own")
  used_tier=$(tier "$used")
  if [ "$used_tier" -lt 0 ]; then
    fault "$file:$line: platform/$used/ is in no room tier: $text"
  elif [ "$used" != "$own" ] && [ "$used_tier" -ge "$own_tier" ]; then
    fault "$file:$line: platform/$own/ includes platform/$used/: $text"
  fi
}

for layer in "${LAYERS[@]}"; do
  [ -d "$layer" ] || { echo "FAIL: no folder $layer/ under $ROOT"; exit 1; }
  own=$(rank "$layer")
  status=0
  includes=$(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include' "$layer") || status=$?
  [ "$status" -le 1 ] || { echo "FAIL: could not read the includes of $layer/"; exit 1; }
  while IFS=: read -r file line text; do
    [ -n "$file" ] || continue
    if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^/\"]+)/ ]]; then
      used_layer=${BASH_REMATCH[1]}
      used=$(rank "$used_layer")
      if [ "$used" -gt "$own" ] || [ "$used" -lt 0 ]; then
        fault "$file:$line: $layer/ includes $used_layer/: $text"
      elif [ "$used_layer" = platform ]; then
        if [[ $text =~ \#[[:space:]]*include[[:space:]]*\"platform/([^/\"]+)/ ]]; then
          check_room "$file" "$line" "$text" "${BASH_REMATCH[1]}"
        else
          fault "$file:$line: includes a header of platform/ in no room: $text"
        fi
      fi
    elif [ "$layer" != platform ] && ! [[ $text =~ \#[[:space:]]*include[[:space:]]*\<[a-z_]+\> ]]; then
      fault "$file:$line: $layer/ includes a library beyond the standard one: $text"
    fi
  done <<<"$includes"
done

# Every file of platform/ stands in a room with a tier.
while IFS= read -r file; do
  room=${file#platform/}
  if [[ $room != */* ]]; then
    fault "$file: stands in platform/ itself, in no room"
  elif [ "$(tier "${room%%/*}")" -lt 0 ]; then
    fault "$file: platform/${room%%/*}/ is in no room tier (${ROOM_TIERS[*]})"
  fi
done < <(find platform -type f \( -name '*.h' -o -name '*.cpp' \))

if [ "$faults" -gt 0 ]; then
  echo "FAIL: $faults fault(s) against the layers (${LAYERS[*]}, lowest first)" \
    "or the rooms of platform/ (${ROOM_TIERS[*]/%/;} lowest first)"
  exit 1
fi
echo "layers test passed: every include points down (${LAYERS[*]}, lowest first; in platform/:" \
  "${ROOM_TIERS[*]/%/;} lowest first)"
