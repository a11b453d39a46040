#!/usr/bin/env bash
# ensure_packages against a made-up dpkg database: which packages it asks apt-get for, and how.
set -euo pipefail
PACKAGES_SH=$(cd "$(dirname "$0")/../../tools" && pwd)/packages.sh
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/bin"
# dpkg-query -W -f=FORMAT NAME: the status line from states.txt ("NAME STATUS..."), or dpkg's refusal.
cat >"$WORK/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
line=$(grep "^${!#} " "$FAKE_STATES") || { echo "dpkg-query: no packages found matching ${!#}" >&2; exit 1; }
printf '%s' "${line#* }"
FAKE
cat >"$WORK/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_CALLS"
FAKE
cat >"$WORK/bin/sudo" <<'FAKE'
#!/usr/bin/env bash
echo "sudo" >>"$FAKE_CALLS"
"$@"
FAKE
cat >"$WORK/bin/id" <<'FAKE'
#!/usr/bin/env bash
echo "$FAKE_UID"
FAKE
chmod +x "$WORK/bin"/*
export FAKE_STATES=$WORK/states.txt FAKE_CALLS=$WORK/calls.txt
cat >"$FAKE_STATES" <<'STATES'
present install ok installed
held hold ok installed
removed deinstall ok config-files
purged-known unknown ok not-installed
half install ok half-configured
unpacked install ok unpacked
STATES

failures=0
# uid | packages asked for | the apt-get install line expected ("" for no call at all)
while IFS='|' read -r uid asked want; do
  : >"$FAKE_CALLS"
  # shellcheck disable=SC2086
  FAKE_UID=$uid PATH="$WORK/bin:$PATH" bash -c 'source "$1"; shift; ensure_packages "$@"' _ "$PACKAGES_SH" $asked \
    >"$WORK/out.txt" 2>&1 || { echo "FAIL: ensure_packages $asked failed: $(cat "$WORK/out.txt")"; failures=$((failures + 1)); continue; }
  got=$(grep -o 'install -y --no-install-recommends.*' "$FAKE_CALLS" | sed 's/install -y --no-install-recommends //') || true
  sudos=$(grep -c '^sudo$' "$FAKE_CALLS") || true
  wantSudos=0
  [ -n "$want" ] && [ "$uid" != 0 ] && wantSudos=2  # update and install
  if [ "$got" != "$want" ] || [ "$sudos" != "$wantSudos" ]; then
    echo "FAIL: as uid $uid, asked for '$asked': installed '$got' through sudo $sudos times;" \
      "expected '$want' through sudo $wantSudos times"
    failures=$((failures + 1))
  else
    echo "ok: as uid $uid, '$asked' -> '${want:-nothing}'"
  fi
done <<'CASES'
0|present held|
0|removed|removed
0|present removed never-seen|removed never-seen
0|purged-known half unpacked|purged-known half unpacked
1000|present|
1000|removed present|removed
CASES
[ "$failures" = 0 ] || { echo "FAIL: $failures cases of ensure_packages"; exit 1; }
echo "ensure_packages: every case installs exactly what is missing"
