#!/bin/sh
# Debug-mode upgrade of an 8 MiB image on the board (hubcfgd -u: verify the
# keyed digest, check the image against the running layout, write through the
# partition manager) against copying the same bytes into the flash image with
# dd, in the same run; prints the times and their ratio.
# Usage: bench/upgrade/run.sh [-b BUILD_DIR] [-n ROUNDS]
# Default build directory: build-bench.  Needs root (the board sandbox).
set -e
cd "$(dirname "$0")/../.."
. bench/bench_build.sh
build=build-bench rounds=5
while [ $# -gt 0 ]; do
  case $1 in -b) build=$2; shift 2 ;; -n) rounds=$2; shift 2 ;; *) echo "usage: $0 [-b BUILD_DIR] [-n ROUNDS]" >&2; exit 2 ;; esac
done
bench_build "$build" 3
BENCH_ROUNDS=$rounds board/sandbox --build "$build" -- sh "$PWD/bench/upgrade/board_bench.sh"
