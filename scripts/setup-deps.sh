#!/usr/bin/env bash
# Makes sure the Debian packages a command needs are installed.
#
#   scripts/setup-deps.sh demo    what building the native tree and `palvo demo` need
#   scripts/setup-deps.sh test    that, plus the sanitizer runtimes, MinGW-w64, Wine
#                                 (wine64, and wine32 for the i686 build's tests)
#                                 and clang with libFuzzer
#   scripts/setup-deps.sh pictures  that, plus a virtual X display and the tools
#                                 scripts/pictures.sh takes screenshots with
#
# As root, missing packages are installed with apt-get (one update, then the
# installs), without a prompt. Otherwise the exact install command is printed
# and the script exits 1, so that nothing is built against a half-installed
# system.
#
# wine32 (wine32:i386, the 32-bit loader the i686 tests run under) needs the
# i386 architecture, which the script adds as root. It is wanted, not
# required: where it cannot be installed (not root, no network, apt fails)
# the script says so and exits 0, and the test command builds the i686 tree
# without running it, unless PALVO_REQUIRE_WINE32=1 makes that stage fail.
set -euo pipefail

demo_packages=(g++ make cmake libgtest-dev libgmock-dev
  # The remote-control server: Boost.Asio and Boost.Beast (header-only) and
  # nlohmann-json.
  libboost1.81-dev nlohmann-json3-dev
  # The libusb port of a real board (palvo links libusb-1.0), found through
  # pkg-config.
  pkg-config libusb-1.0-0-dev)
test_packages=(
  "${demo_packages[@]}"
  libbenchmark-dev
  # The libusb port's tests: an emulated USB bus (umockdev's preload library
  # and its testbed library).
  umockdev libumockdev-dev
  # GoogleTest's sources (/usr/src/googletest), built for Windows by the
  # cross builds.
  googletest
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  # widl for the control module's type library, and the IDL files it imports
  # (oaidl.idl, ocidl.idl), which MinGW's packages do not ship.
  mingw-w64-tools libwine-dev
  wine wine64
  # The fuzz targets: clang and its libFuzzer and sanitizer runtimes.
  clang-14 libclang-rt-14-dev
  # The web panel's tests: Chromium, driven headless by playwright-core
  # (from npm, pointed at this Chromium; it downloads no browser). Node.js
  # and npm are wanted below, as commands.
  chromium
)
pictures_packages=("${test_packages[@]}" xvfb xauth imagemagick)
wine32_package="wine32:i386"

want_wine32=
case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  test) wanted=("${test_packages[@]}"); want_wine32=1 ;;
  pictures) wanted=("${pictures_packages[@]}") ;;
  *) echo "usage: $0 demo|test|pictures" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup-deps: dpkg-query not found; this script expects Debian 12." >&2
  echo "setup-deps: packages needed: ${wanted[*]}" >&2
  exit 1
fi

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true)" = installed ]
}

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done
# Node.js and npm for the web panel's tests: any installation will do (a
# machine may carry another distribution's nodejs, which bundles npm and
# conflicts with Debian's npm package); Debian's packages only where there
# is none.
if [ -n "$want_wine32" ] && ! { command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; }; then
  command -v node >/dev/null 2>&1 || missing+=(nodejs)
  command -v npm >/dev/null 2>&1 || missing+=(npm)
fi
wine32_missing=
if [ -n "$want_wine32" ] && ! installed "$wine32_package"; then
  wine32_missing=1
fi

if [ ${#missing[@]} -eq 0 ] && [ -z "$wine32_missing" ]; then
  echo "setup-deps: all packages for '$1' are installed"
  exit 0
fi

# wine32_unavailable REASON: says why the 32-bit loader is not there and what
# that means for the test command.
wine32_unavailable() {
  echo "setup-deps: wine32 ($wine32_package) is not installed: $1." >&2
  echo "setup-deps: the i686 build is compiled and linked, its tests are not run" \
       "(PALVO_REQUIRE_WINE32=1 makes that a failure). To install it:" >&2
  echo "sudo dpkg --add-architecture i386 && sudo apt-get update && sudo apt-get install -y $wine32_package" >&2
}

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup-deps: missing packages: ${missing[*]}" >&2
    echo "setup-deps: not root; install them with (after 'sudo apt-get update' on a fresh machine):" >&2
    echo "sudo apt-get install -y ${missing[*]}"
  fi
  [ -z "$wine32_missing" ] || wine32_unavailable "not root"
  [ ${#missing[@]} -eq 0 ] || exit 1
  exit 0
fi

# No prompt anywhere: wine32 pulls in the i386 C library, whose version must
# match the amd64 one, so on a machine behind the archive it upgrades many
# system packages, configuration files included (kept as they are).
export DEBIAN_FRONTEND=noninteractive
apt_install=(apt-get install -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)

added_i386=
if [ -n "$wine32_missing" ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup-deps: adding the i386 architecture for $wine32_package"
  if dpkg --add-architecture i386; then
    added_i386=1
  else
    wine32_unavailable "dpkg could not add the i386 architecture"
    wine32_missing=
  fi
fi

# A failed attempt takes back the architecture this run added, so that apt
# is left as it was.
remove_added_i386() {
  if [ -n "$added_i386" ]; then
    dpkg --remove-architecture i386 || true
  fi
}

# give_up_wine32 REASON: reports, and leaves apt as it was.
give_up_wine32() {
  wine32_unavailable "$1"
  remove_added_i386
}

if ! apt-get update; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup-deps: apt-get update failed; cannot install ${missing[*]}" >&2
    remove_added_i386
    exit 1
  fi
  give_up_wine32 "apt-get update failed"
  exit 0
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  "${apt_install[@]}" "${missing[@]}"
fi
if [ -n "$wine32_missing" ]; then
  echo "setup-deps: installing $wine32_package"
  if ! "${apt_install[@]}" "$wine32_package"; then
    give_up_wine32 "apt-get could not install it"
  fi
fi
exit 0
