#!/bin/sh
# Prepares a Debian kernel to boot under QEMU: the image of exactly the
# version of the installed build tree (linux-headers-amd64), fetched with
# apt-get download and unpacked (not installed) into a cache.
#
# Usage: tools/kvm/kernel.sh CACHE_DIR
# Prints two lines: the kernel release and the unpacked root
# (ROOT/boot/vmlinuz-REL, ROOT/lib/modules/REL with modules.dep).
#
# HUB_KVM_KREL overrides the release (default: the one linux-headers-amd64 depends on).
# Only these module directories are kept (HUB_KVM_KEEP overrides):
#   net drivers/net lib crypto arch drivers/virtio fs/9p fs/overlayfs fs/netfs fs/fscache
# (the last ones for the board mode: the host's files over virtio 9p under an overlay).
# The cache is unpacked again when the list changes.
set -eu

cache=${1:?usage: kernel.sh CACHE_DIR}
keep=${HUB_KVM_KEEP:-"net drivers/net lib crypto arch drivers/virtio fs/9p fs/overlayfs fs/netfs fs/fscache"}

krel=${HUB_KVM_KREL:-}
if [ -z "$krel" ]; then
  # "linux-headers-6.1.0-58-amd64 (= 6.1.194-1)" -> 6.1.0-58-amd64
  krel=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null |
         tr ',' '\n' | sed -n 's/^ *linux-headers-\([^ ]*\).*/\1/p' | head -n1)
fi
if [ -z "$krel" ]; then
  echo "kernel.sh: linux-headers-amd64 is not installed (tools/deps.sh test)" >&2
  exit 1
fi
if [ ! -d "/usr/src/linux-headers-$krel" ]; then
  echo "kernel.sh: /usr/src/linux-headers-$krel is missing" >&2
  exit 1
fi

root="$cache/$krel"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ "$(cat "$root/.ready" 2>/dev/null)" != "$keep" ]; then
  rm -rf "$root" "$cache/dl.$krel"
  mkdir -p "$cache/dl.$krel" "$root"
  chmod a+rwx "$cache/dl.$krel"   # lets apt fetch as its unprivileged user
  if ! (cd "$cache/dl.$krel" && apt-get download "linux-image-$krel" >&2); then
    # Stale package lists on a machine that had everything installed already.
    apt-get update -qq >&2
    (cd "$cache/dl.$krel" && apt-get download "linux-image-$krel" >&2)
  fi
  deb=$(ls "$cache/dl.$krel/linux-image-${krel}_"*.deb)
  patterns="./boot/vmlinuz-$krel ./boot/config-$krel ./lib/modules/$krel/modules.*"
  for d in $keep; do
    patterns="$patterns ./lib/modules/$krel/kernel/$d/*"
  done
  # shellcheck disable=SC2086
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$root" --wildcards $patterns
  depmod -b "$root" "$krel"
  rm -rf "$cache/dl.$krel"
  echo "$keep" >"$root/.ready"
fi
flock -u 9
echo "$krel"
echo "$root"
