#!/usr/bin/env bash
# Builds the Debian package: build/package/ironfury_VERSION_ARCH.deb. The programs go to
# /usr/games, where Debian keeps games; `cmake --install` of any other build puts them in bin/.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
ensure_packages "${IRONFURY_BUILD_PACKAGES[@]}" dpkg-dev
[ -f build/package/build.ninja ] ||
  cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_BINDIR=games >/dev/null
cmake --build build/package --target ironfury ironfury_it ironfury_package_files >/dev/null
(cd build/package && cpack -B "$PWD" >/dev/null)
ls build/package/ironfury_*.deb
