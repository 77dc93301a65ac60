#!/bin/sh
# Builds the system and boots it on the simulated board, leaving a shell on the board.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh run
cmake -S . -B build -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DHUB_SANITIZE=OFF -DHUB_FUZZ=OFF -DHUB_KERNEL_TESTS=OFF -DHUB_TESTS=OFF -DHUB_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
exec board/sandbox --build build --boot /usr/sbin/hubcfgd "$@" -- /bin/bash -i
