#!/usr/bin/env bash
# Builds the Debian package: build/package/ironfury_VERSION_ARCH.deb. The programs go to
# /usr/games, where Debian keeps games; `cmake --install` of any other build puts them in bin/.
# Prints the package's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/packages.sh
source tools/steps.sh
ensure_packages "${IRONFURY_BUILD_PACKAGES[@]}" "${IRONFURY_PACKAGE_PACKAGES[@]}"
LOGS=build/logs
[ -f build/package/build.ninja ] || run_step "configuring the release build" $LOGS/package-configure.log \
  cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_BINDIR=games
run_step "building the programs, icons and manual pages" $LOGS/package-build.log \
  cmake --build build/package --target ironfury ironfury_it ironfury_package_files
run_step "packing the .deb (cpack)" $LOGS/package-cpack.log sh -c 'cd build/package && cpack -B "$PWD"'
ls build/package/ironfury_*.deb
