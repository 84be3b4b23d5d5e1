#!/usr/bin/env bash
# Runs every test: the checks of the tree (layout, includes, the tests configured without
# OpenSSL, kiln alone built without libseccomp), each fuzz target for a short while, the Linux
# suite (with kiln.exe under wine), the Linux suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the process tests under valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
export KILN_EXE="$PWD/build-win/client/cli/kiln.exe"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_suites() {
  set -euo pipefail
  echo "== tests: build (Linux and kiln.exe under wine)"
  ctest --test-dir build --output-on-failure -j "$jobs"
  echo "== tests: build-asan (AddressSanitizer, UndefinedBehaviorSanitizer)"
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -E '/windows|PackageTest|PackageHttpsTest'
  echo "== tests: the process tests of kiln, kilnserv and the runtime under valgrind (memcheck)"
  # Left out: the slow large-output and large-body cases, the flood of 2,000 requests to the
  # log, and the one that starts kilnserv without descriptors 0 and 2, which valgrind itself takes.
  KILN_VALGRIND=1 ctest --test-dir build --output-on-failure -j "$jobs" \
    -R 'Kilnserv|RuntimeProcess|KilnCliTest.*/linux|KilnHttpTest.*/linux|KilnHttpsTest.*/linux|KilnNetrcTest.*/linux' \
    -E 'LargeOutput|EachHeaderLine|StandardDescriptorsLeftClosed|BuiltToCostMemory|FloodOfRefusals'
}

echo "== the layout of every C++ file (clang-format)"
scripts/check-format.sh

echo "== the includes of every C++ file keep to the layers"
scripts/check-layers.sh

echo "== the tests configure without OpenSSL (those of HTTPS left out)"
cmake -S . -B build-notls -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DKILN_TESTS=ON >/dev/null

echo "== kiln alone configures and builds with CMake and a C++ compiler (KILN_SERVER off, no libseccomp)"
scripts/check-client-alone.sh build-client "$jobs"

echo "== fuzz targets, 10 s each (AddressSanitizer, UndefinedBehaviorSanitizer)"
scripts/fuzz.sh 10
export -f run_suites
export jobs
scripts/wine-session.sh build-win/wineprefix bash -c run_suites
