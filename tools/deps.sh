#!/bin/sh
# Installs, from Debian's packages, what building, running and testing need.
# Usage: tools/deps.sh [run|test]
#
# "test" also installs the cross toolchain for the board's CPU (mipsel), the
# user-mode emulator that runs its programs, and the target's libraries,
# unpacked from Debian's mipsel packages into $HUB_MIPSEL_SYSROOT
# (default /opt/hub/mipsel-sysroot; cmake/mipsel-linux-gnu.cmake reads it).
set -e
what=${1:-test}
pkgs="build-essential cmake clang libgtest-dev libgmock-dev libbenchmark-dev
      pkg-config zlib1g-dev libcjson-dev nettle-dev iproute2 util-linux busybox-static procps python3"
# The DHCP client and server of the board's LAN and of its LAN hosts (busybox's).
pkgs="$pkgs udhcpc udhcpd"
if [ "$what" = test ]; then
  pkgs="$pkgs libclang-rt-14-dev llvm dnsutils"
  # Kernel module tests boot Debian's kernel under QEMU.
  pkgs="$pkgs qemu-system-x86 cpio kmod linux-headers-amd64"
  # The board's CPU: cross compilers and the user-mode emulator.
  pkgs="$pkgs gcc-mipsel-linux-gnu g++-mipsel-linux-gnu qemu-user"
  # The operation-call benchmark's D-Bus baseline: sd-bus and a private bus daemon.
  pkgs="$pkgs libsystemd-dev dbus"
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

[ "$what" = test ] || exit 0

# Target libraries. They are unpacked rather than installed as mipsel
# packages: multiarch needs the host's and the target's shared packages
# (libc6-dev, linux-libc-dev) at the same version, which the archive does not
# always offer at once.
sysroot=${HUB_MIPSEL_SYSROOT:-/opt/hub/mipsel-sysroot}
target_pkgs="zlib1g zlib1g-dev libcjson1 libcjson-dev libnettle8 nettle-dev libgtest-dev libgmock-dev"
if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
  dpkg --add-architecture mipsel
  apt-get update -qq
fi
candidates() {
  # shellcheck disable=SC2046
  apt-cache policy $(for p in $target_pkgs; do echo "$p:mipsel"; done) |
    awk '/^[^ ]/ { p = $1 } /^ *Candidate:/ { printf " %s=%s", p, $2 }'
}
want=$(candidates)
case "$want" in
  *"(none)"*|"") apt-get update -qq; want=$(candidates) ;;
esac
if [ "$(cat "$sysroot/.packages" 2>/dev/null)" != "$want" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  chmod 755 "$tmp"   # apt's download user writes here
  # shellcheck disable=SC2046
  (cd "$tmp" && apt-get download -q -o APT::Sandbox::User=root $(for p in $target_pkgs; do echo "$p:mipsel"; done) >/dev/null)
  rm -rf "$sysroot.new"
  mkdir -p "$sysroot.new"
  for deb in "$tmp"/*.deb; do
    dpkg-deb -x "$deb" "$sysroot.new"
  done
  # Absolute links (libz.so -> /lib/...) would point into the build host:
  # point them into the sysroot's final place instead.
  find "$sysroot.new" -type l | while read -r link; do
    dest=$(readlink "$link")
    case "$dest" in
      /*) ln -sfn "$sysroot$dest" "$link" ;;
    esac
  done
  rm -rf "$sysroot"
  mv "$sysroot.new" "$sysroot"
  echo "$want" > "$sysroot/.packages"
fi
