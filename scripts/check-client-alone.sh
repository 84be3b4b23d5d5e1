#!/usr/bin/env bash
# Fails when kiln alone does not configure and build with CMake and a C++ compiler: KILN_SERVER
# off, on a tree where the finds see no libseccomp, OpenSSL or GoogleTest, as on a machine
# without them. Nothing of kilnserv may be configured (no kilnserv target, no look for seccomp.h).
#
#   scripts/check-client-alone.sh [BUILD_DIR] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-client}"
jobs="${2:-$(nproc)}"

rm -rf "$build"
# CMAKE_IGNORE_PATH hides the system's headers and libraries from find_path and find_library,
# so that a look for libseccomp fails here as it would where it is missing.
cmake -S . -B "$build" -DKILN_SERVER=OFF -DCMAKE_IGNORE_PATH="/usr/include;/usr/lib;/usr/lib/x86_64-linux-gnu;/lib;/lib/x86_64-linux-gnu" \
  -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON >/dev/null
# A find leaves its answer in the cache, found or not.
if grep -E '^SECCOMP_' "$build/CMakeCache.txt"; then
  echo "check-client-alone: the configure of kiln alone looked for libseccomp" >&2
  exit 1
fi
if cmake --build "$build" --target help | grep -w kilnserv; then
  echo "check-client-alone: kiln alone configured a kilnserv target" >&2
  exit 1
fi
cmake --build "$build" --target kiln -j "$jobs" >/dev/null
test -x "$build/client/cli/kiln"
