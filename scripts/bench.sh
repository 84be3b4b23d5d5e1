#!/usr/bin/env bash
# Runs every benchmark against its reference (build-bench/ must be built) and writes bench/results/latest.md
# and bench/results/scaling.png.
set -euo pipefail
cd "$(dirname "$0")/.."
build-bench/bench/kiln_bench "$PWD/build-bench" "$PWD"
gnuplot bench/plot.gp
echo "table: bench/results/latest.md"
