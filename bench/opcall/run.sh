#!/bin/sh
# Builds the operation-call benchmarks without sanitizers and runs them on the
# simulated board (they open 127.0.0.1:51237), then prints the ratios.
# Usage: bench/opcall/run.sh [-b BUILD_DIR] [benchmark flags...]
# Default build directory: build-bench.  Needs root (the board sandbox).
set -e
cd "$(dirname "$0")/../.."
. bench/bench_build.sh
build=build-bench
if [ "${1:-}" = "-b" ]; then build=$2; shift 2; fi
bench_build "$build" "$(nproc)" opcall_bench boardinit lanseg
# The library prints its console diagnostics on stdout; keep the table only.
board/sandbox --build "$build" -- "$build/bin/opcall_bench" \
    --benchmark_min_time=0.5 --benchmark_enable_random_interleaving=true "$@" |
  grep -v -e '^\[Error\]' -e '^\[WRP\]'
