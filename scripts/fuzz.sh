#!/usr/bin/env bash
# Runs every fuzz target of build-fuzz/ for SECONDS (default 60) each, all at
# once, starting from its seeds and the corpus of earlier runs. Prints each
# target's executions and coverage; fails when a target found a crash.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
targets=(urlencoded multipart intake http_response host_address netrc path_map settings stream_line)
out=build-fuzz/runs
mkdir -p "$out"

for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  build-fuzz/fuzz/"fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -dict="fuzz/$target/dict" -artifact_prefix="$out/$target-" \
    "$out/corpus/$target" "fuzz/$target/seeds" >"$out/$target.log" 2>&1 &
done

failed=0
for job in $(jobs -p); do wait "$job" || failed=1; done

for target in "${targets[@]}"; do
  log="$out/$target.log"
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo "?")
  echo "fuzz_$target: $runs executions in ${seconds}s, coverage $cov edges"
  if grep -q 'ERROR: libFuzzer\|ERROR: AddressSanitizer\|runtime error:' "$log"; then
    echo "fuzz_$target found a problem:" >&2
    tail -40 "$log" >&2
    failed=1
  fi
done
exit "$failed"
