#!/bin/sh
# Builds the SSID edit benchmark without sanitizers and runs it as the session of
# a board whose firmware is hubcfgd, then prints the times and their ratio.
# Usage: bench/wireless/run-ssid.sh [-b BUILD_DIR] [--product NAME]
# Default build directory: build-bench.  Needs root (the board sandbox).
set -e
cd "$(dirname "$0")/../.."
build=build-bench
if [ "${1:-}" = "-b" ]; then build=$2; shift 2; fi
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DHUB_SANITIZE=OFF -DHUB_FUZZ=OFF -DHUB_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j4 >/dev/null  # the board needs its tools too
build=$(cd "$build" && pwd)
board/sandbox --build "$build" "$@" --boot /usr/sbin/hubcfgd -- "$build/bin/ssid_bench"
