#!/bin/sh
# Builds everything with sanitizers and fuzzers and runs every test; then
# cross-builds for the board's CPU (mipsel, GCC, -Os) and runs the tests that
# need no board under the user-mode emulator.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh test
cmake -S . -B build -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DHUB_SANITIZE=ON -DHUB_FUZZ=ON -DHUB_KERNEL_TESTS=ON -DHUB_TESTS=ON -DHUB_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# Fuzzers run after the other tests so that they do not slow down the timed ones.
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE fuzz
ctest --test-dir build --output-on-failure -j"$(nproc)" -L fuzz

# The board's CPU: 32-bit little-endian MIPS (alignment, 32-bit long, time_t
# and off_t, layout checks). Board, kernel and fuzz tests stay on the host.
tools/mipsel.sh build-mipsel
ctest --test-dir build-mipsel --output-on-failure -j"$(nproc)"
