#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks every file the install lists, and validates
# the desktop entries and the AppStream metainfo. The Debian package has a check of its own,
# tools/check_package.sh, which builds a release tree: .ci/run gives it a stage of its own.
#
# Usage: tools/check_install.sh BUILD_DIR
set -euo pipefail
BUILD=$1
cd "$(dirname "$0")/.."
PREFIX=$(mktemp -d)
trap 'rm -rf "$PREFIX"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX/usr" >/dev/null
expected=(
  bin/ironfury bin/ironfury_it
  share/applications/ironfury.desktop share/applications/ironfury_it.desktop
  share/metainfo/org.ironfury.IronFury.metainfo.xml
  share/icons/hicolor/32x32/apps/ironfury.png share/icons/hicolor/64x64/apps/ironfury.png
  share/icons/hicolor/128x128/apps/ironfury.png share/icons/hicolor/256x256/apps/ironfury.png
  share/man/man6/ironfury.6.gz share/man/man6/ironfury_it.6.gz
  share/doc/ironfury/copyright share/doc/ironfury/changelog.gz
)
for f in "${expected[@]}"; do [ -s "$PREFIX/usr/$f" ] || fail "$f is not installed"; done
installed=$(find "$PREFIX/usr" -type f | wc -l)
[ "$installed" = "${#expected[@]}" ] || fail "$installed files installed, ${#expected[@]} expected: $(find "$PREFIX/usr" -type f)"
for f in bin/ironfury bin/ironfury_it; do [ -x "$PREFIX/usr/$f" ] || fail "$f is not executable"; done
for size in 32 64 128 256; do
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  read -r w h < <(od -An -tu1 -j16 -N8 "$PREFIX/usr/share/icons/hicolor/${size}x${size}/apps/ironfury.png" |
    awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4, $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }')
  [ "$w x $h" = "$size x $size" ] || fail "the ${size} px icon is $w x $h"
done
for page in ironfury ironfury_it; do
  gzip -t "$PREFIX/usr/share/man/man6/$page.6.gz" || fail "$page.6.gz is not gzip"
  zcat "$PREFIX/usr/share/man/man6/$page.6.gz" | grep -q "^\.SH KEYS" || fail "$page.6 has no KEYS section"
done
desktop-file-validate "$PREFIX"/usr/share/applications/*.desktop
appstreamcli validate --no-net "$PREFIX/usr/share/metainfo/org.ironfury.IronFury.metainfo.xml"
echo "install: ${#expected[@]} files, desktop entries and metainfo valid"
