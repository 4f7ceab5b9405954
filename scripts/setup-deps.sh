#!/usr/bin/env bash
# Makes sure the Debian packages a command needs are installed.
#
#   scripts/setup-deps.sh demo    what building the native tree and `palvo demo` need
#   scripts/setup-deps.sh test    that, plus the sanitizer runtimes, MinGW-w64, Wine
#                                 and clang with libFuzzer
#   scripts/setup-deps.sh pictures  that, plus a virtual X display and the tools
#                                 scripts/pictures.sh takes screenshots with
#
# As root, missing packages are installed with apt-get (one update, one
# install). Otherwise the exact install command is printed and the script
# exits 1, so that nothing is built against a half-installed system.
set -euo pipefail

demo_packages=(g++ make cmake libgtest-dev libgmock-dev)
test_packages=(
  "${demo_packages[@]}"
  libbenchmark-dev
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
)
pictures_packages=("${test_packages[@]}" xvfb xauth imagemagick)

case "${1:-}" in
  demo) wanted=("${demo_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  pictures) wanted=("${pictures_packages[@]}") ;;
  *) echo "usage: $0 demo|test|pictures" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "setup-deps: dpkg-query not found; this script expects Debian 12." >&2
  echo "setup-deps: packages needed: ${wanted[*]}" >&2
  exit 1
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup-deps: all packages for '$1' are installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup-deps: missing packages: ${missing[*]}" >&2
  echo "setup-deps: not root; install them with (after 'sudo apt-get update' on a fresh machine):" >&2
  echo "sudo apt-get install -y ${missing[*]}"
  exit 1
fi

echo "setup-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y "${missing[@]}"
