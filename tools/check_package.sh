#!/usr/bin/env bash
# Builds the Debian package (tools/package.sh) and runs lintian on it.
#
# Usage: tools/check_package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_packages lintian
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
deb=$(tools/package.sh | tail -1)
# lintian refuses to run as root without --allow-root (the package is only read); it keeps its
# temporary files under TMPDIR, which goes with this script.
TMPDIR=$WORK lintian --fail-on error --allow-root "$deb"
echo "package: $deb, lintian reports no error"
