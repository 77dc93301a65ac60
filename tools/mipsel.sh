#!/bin/sh
# Cross-builds everything for the board's CPU (mipsel) with the device's
# compiler (GCC) and optimisation for size, tests included, into DIR.
# Usage: tools/mipsel.sh [DIR]      (default build-mipsel)
# Needs `tools/deps.sh test`. Programs of DIR run on this host under
# qemu-mipsel: `ctest --test-dir DIR` runs the tests that need no board.
set -e
cd "$(dirname "$0")/.."
dir=${1:-build-mipsel}
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mipsel-linux-gnu.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DHUB_TESTS=ON -DHUB_BENCH=OFF -DHUB_FUZZ=OFF -DHUB_KERNEL_TESTS=OFF \
      -DHUB_SANITIZE=OFF
cmake --build "$dir" -j"$(nproc)"
