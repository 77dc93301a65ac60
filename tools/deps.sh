#!/bin/sh
# Installs, from Debian's packages, what building, running and testing need.
# Usage: tools/deps.sh [run|test]
set -e
what=${1:-test}
pkgs="build-essential cmake clang libgtest-dev libgmock-dev libbenchmark-dev
      pkg-config zlib1g-dev libcjson-dev nettle-dev iproute2 util-linux busybox-static procps python3"
if [ "$what" = test ]; then
  pkgs="$pkgs libclang-rt-14-dev llvm dnsutils"
  # Kernel module tests boot Debian's kernel under QEMU.
  pkgs="$pkgs qemu-system-x86 cpio kmod linux-headers-amd64"
fi
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
