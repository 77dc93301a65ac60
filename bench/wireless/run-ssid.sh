#!/bin/sh
# Builds the SSID edit benchmark without sanitizers and runs it as the session of
# a board whose firmware is hubcfgd, then prints the times and their ratio.
# Usage: bench/wireless/run-ssid.sh [-b BUILD_DIR] [--product NAME]
# Default build directory: build-bench.  Needs root (the board sandbox).
set -e
cd "$(dirname "$0")/../.."
. bench/bench_build.sh
build=build-bench
if [ "${1:-}" = "-b" ]; then build=$2; shift 2; fi
bench_build "$build" 4  # all targets: the board needs its tools too
board/sandbox --build "$build" "$@" --boot /usr/sbin/hubcfgd -- "$build/bin/ssid_bench"
