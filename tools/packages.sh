# Installs the Debian packages the build, the tests and the game need, only those missing.
# Sourced by ./play, ./test, .ci/run and the other scripts.

# The programs: network play needs ENet and libsodium, and asks the router for its port with
# miniupnpc and libnatpmp; the console font becomes the glyph table.
IRONFURY_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libsdl2-dev console-setup-linux
  libenet-dev libsodium-dev libminiupnpc-dev libnatpmp-dev)
# The tests' and benchmarks' frameworks: only a build with IRONFURY_TESTS on needs them; the
# window's rest tests and bench type through the X test extension.
IRONFURY_FRAMEWORK_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev)
# The Debian package's shared-library scan needs dpkg-shlibdeps and file.
IRONFURY_PACKAGE_PACKAGES=(dpkg-dev file)
# The network tests' lossy, slow link between namespaces needs nftables, the VDE switch and
# wirefilter, ping and ip; their home router is miniupnpd on nftables, the daemon alone (the
# package "miniupnpd" would add a service that serves this machine's own network).
IRONFURY_TEST_PACKAGES=("${IRONFURY_FRAMEWORK_PACKAGES[@]}" xvfb xauth xdotool x11-apps x11-xkb-utils
  desktop-file-utils appstream lintian nftables vde-switch vde-wirefilter iputils-ping iproute2
  miniupnpd-nftables "${IRONFURY_PACKAGE_PACKAGES[@]}")
# The site: Emscripten with its optimiser's parser, and node to serve it; the glyph table's
# generator is built for this machine with its own compiler.
IRONFURY_SITE_PACKAGES=(cmake ninja-build g++ zlib1g-dev console-setup-linux emscripten node-acorn nodejs)
# The browser test's Chromium, with the setuid sandbox for a user who cannot make user namespaces.
IRONFURY_BROWSER_TEST_PACKAGES=(chromium chromium-sandbox)

# Only the state "installed" counts (wanted for install, or held): a removed package keeps its
# configuration files ("deinstall ok config-files") and a broken install leaves other states.
package_installed() {
  case "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" in
    "install ok installed" | "hold ok installed") return 0 ;;
    *) return 1 ;;
  esac
}

ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    package_installed "$p" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
}

# What building and serving the site needs, and no more.
ensure_site_packages() {
  ensure_packages "${IRONFURY_SITE_PACKAGES[@]}"
}

# The site and the browser test: its Chromium, and npm for its node packages (npm comes with some
# builds of nodejs and as a package of its own in Debian's).
ensure_web_packages() {
  ensure_packages "${IRONFURY_SITE_PACKAGES[@]}" "${IRONFURY_BROWSER_TEST_PACKAGES[@]}"
  command -v npm >/dev/null || ensure_packages npm
}
