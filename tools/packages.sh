# Installs the Debian packages the build, the tests and the game need, only those missing.
# Sourced by ./play, ./test and .ci/run.

IRONFURY_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libsdl2-dev console-setup-linux
  libgtest-dev libgmock-dev libbenchmark-dev)
IRONFURY_TEST_PACKAGES=(xvfb xauth xdotool x11-apps desktop-file-utils appstream lintian dpkg-dev)

ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}
