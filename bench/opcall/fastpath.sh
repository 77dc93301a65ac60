#!/bin/sh
# Builds the operation-call benchmark against D-Bus and a bare Unix-domain
# round trip without sanitizers and runs it on the simulated board (it opens
# 127.0.0.1:51237), then prints the table and the ratios.
# Usage: bench/opcall/fastpath.sh [-b BUILD_DIR] [-r ROUNDS] [-c 1,4,16]
# Default build directory: build-bench.  Needs root (the board sandbox).
set -e
cd "$(dirname "$0")/../.."
. bench/bench_build.sh
build=build-bench
if [ "${1:-}" = "-b" ]; then build=$2; shift 2; fi
bench_build "$build" "$(nproc)" fastpath_bench boardinit lanseg
# The library prints its console diagnostics on stdout; keep the table only.
board/sandbox --build "$build" -- "$build/bin/fastpath_bench" "$@" | grep -v -e '^\[Error\]' -e '^\[WRP\]'
