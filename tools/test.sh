#!/bin/sh
# Builds everything with sanitizers and fuzzers and runs every test.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh test
cmake -S . -B build -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DHUB_SANITIZE=ON -DHUB_FUZZ=ON -DHUB_KERNEL_TESTS=ON -DHUB_TESTS=ON -DHUB_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# Fuzzers run after the other tests so that they do not slow down the timed ones.
ctest --test-dir build --output-on-failure -j"$(nproc)" -LE fuzz
ctest --test-dir build --output-on-failure -j"$(nproc)" -L fuzz
