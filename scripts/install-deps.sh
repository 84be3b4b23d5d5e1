#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# As root it uses apt-get; otherwise it names the missing packages and stops.
set -euo pipefail

packages=(
  cmake make g++ libgtest-dev            # the Linux build and its tests
  g++-mingw-w64-x86-64-posix             # kiln.exe
  wine wine64                            # running kiln.exe in the tests
  fp-compiler                            # the compiler kilnserv runs
  apache2 lighttpd curl                  # the web servers of the end-to-end tests
  strace valgrind clang libclang-rt-14-dev  # write counting, leak checks, fuzzing
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
