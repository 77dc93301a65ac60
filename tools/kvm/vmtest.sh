#!/bin/sh
# Runs a suite of kernel module tests in a QEMU virtual machine booting
# Debian's kernel (the version of the installed linux-headers-amd64).
#
# Usage: tools/kvm/vmtest.sh --work DIR --suite NAME --script FILE [options]
#   --work DIR        build directory for the cache, module builds, initramfs
#   --suite NAME      name of the suite (its files go to DIR/NAME)
#   --script FILE     test script run as part of /init (see tools/kvm/lib.sh)
#   --ksrc DIR        kernel source tree copied for the module builds
#                     (default: the repository's kernel/)
#   --module REL      a Kbuild directory under --ksrc to build; its .ko files
#                     land in /modules of the VM (repeatable)
#   --make VAR=VALUE  extra make variable for the module builds (repeatable)
#   --kmod NAME       a module of the Debian kernel to load at boot, with its
#                     dependencies (repeatable)
#   --bin NAME        a host program copied with its shared libraries into
#                     /hostbin (repeatable); NAME=PATH: the program at PATH
#                     (e.g. one of the build tree) as NAME
#   --prog NAME=SRC   a C program compiled statically into /bin/NAME (repeatable)
#   --file SRC:DST    an extra file (repeatable)
#   --append ARGS     extra kernel command line
#   --env NAME=VALUE  a variable for the suite script (repeatable)
#   --board           board mode: the host's root file system is the VM's root
#                     (virtio 9p, read-only; /tmp and /run in memory), so the
#                     suite runs the host's programs and the simulated board
#                     (board/sandbox) on Debian's kernel (see tools/kvm/README.md)
#   --smp N           virtual CPUs (default 1, 2 in board mode)
#   --timeout S       limit for the boot (default 300)
#   --mem MB          memory (default 512, 1536 in board mode)
# The script's results end in a line "N passed, N failed"; the exit status
# is 0 when it appears with N failed = 0 and N passed > 0.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work='' suite='' script='' ksrc="$repo/kernel" append='' timeout=300 mem='' smp=''
modules='' makevars='' kmods='' bins='' progs='' files='' envs='' board=0
while [ $# -gt 0 ]; do
  case "$1" in
    --work) work=$2; shift ;;
    --suite) suite=$2; shift ;;
    --script) script=$2; shift ;;
    --ksrc) ksrc=$2; shift ;;
    --module) modules="$modules $2"; shift ;;
    --make) makevars="$makevars $2"; shift ;;
    --kmod) kmods="$kmods $2"; shift ;;
    --bin) bins="$bins $2"; shift ;;
    --prog) progs="$progs $2"; shift ;;
    --file) files="$files $2"; shift ;;
    --append) append="$append $2"; shift ;;
    --env)
      case "$2" in
        [A-Za-z_]*=*) ;;
        *) echo "vmtest.sh: --env needs NAME=VALUE, got $2" >&2; exit 2 ;;
      esac
      case "$2" in
        *"'"*|*"
"*) echo "vmtest.sh: --env value with a quote or line break: $2" >&2; exit 2 ;;
      esac
      envs="$envs
$2"; shift ;;
    --board) board=1 ;;
    --smp) smp=$2; shift ;;
    --timeout) timeout=$2; shift ;;
    --mem) mem=$2; shift ;;
    *) echo "vmtest.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$work" ] || [ -z "$suite" ] || [ -z "$script" ]; then
  echo "usage: vmtest.sh --work DIR --suite NAME --script FILE [options]" >&2
  exit 2
fi

if [ "$board" = 1 ]; then
  # The host's root over virtio 9p, and what the board
  # needs of the kernel (its LAN: veth, bridge, VLANs; its radios: tun).
  kmods="virtio_pci 9pnet_virtio 9p overlay veth bridge 8021q tun $kmods"
  : "${mem:=1536}" "${smp:=2}"
fi
: "${mem:=512}" "${smp:=1}"

for tool in qemu-system-x86_64 cpio depmod modprobe make cc; do
  command -v "$tool" >/dev/null || { echo "vmtest.sh: $tool is missing (tools/deps.sh test)" >&2; exit 1; }
done
[ -x /bin/busybox ] || { echo "vmtest.sh: /bin/busybox is missing (busybox-static)" >&2; exit 1; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
out="$work/$suite"
kinfo=$("$here/kernel.sh" "$work/cache")
# shellcheck disable=SC2086 # two words: release and root
set -- $kinfo
krel=$1 kroot=$2
kbuild="/usr/src/linux-headers-$krel"
echo "vmtest: suite $suite, kernel $krel"

rm -rf "$out"
mkdir -p "$out/ksrc" "$out/rootfs"
rootfs="$out/rootfs"
mkdir -p "$rootfs/bin" "$rootfs/hostbin" "$rootfs/modules" "$rootfs/lib/kvm" \
         "$rootfs/lib/modules/kvm" "$rootfs/etc"

# Our modules, built against the headers of the booted kernel.
if [ -n "$modules" ]; then
  cp -a "$ksrc/." "$out/ksrc/"
  for m in $modules; do
    echo "vmtest: building $m against $kbuild"
    # shellcheck disable=SC2086
    make -s -C "$kbuild" M="$out/ksrc/$m" KCFLAGS=-Werror $makevars -j"$(nproc)" modules
    cp "$out/ksrc/$m"/*.ko "$rootfs/modules/"
  done
fi

# Debian kernel modules with their dependencies, in load order.
for k in $kmods; do
  modprobe -d "$kroot" -S "$krel" --show-depends "$k" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r ko; do
  cp "$ko" "$rootfs/lib/modules/kvm/"
  basename "$ko" >>"$rootfs/lib/modules/kvm/order"
done

# Programs.
cp /bin/busybox "$rootfs/bin/busybox"
for p in $progs; do
  name=${p%%=*} src=${p#*=}
  # shellcheck disable=SC2046 # SRC may list several files separated by commas
  cc -static -O2 -Wall -Wextra -Werror -o "$rootfs/bin/$name" $(echo "$src" | tr ',' ' ')
done
for b in $bins; do
  case $b in
    *=*) path=${b#*=} b=${b%%=*}; [ -x "$path" ] || { echo "vmtest.sh: no program $path" >&2; exit 1; } ;;
    *) path=$(command -v "$b") || { echo "vmtest.sh: no program $b on this host" >&2; exit 1; } ;;
  esac
  cp -L "$path" "$rootfs/hostbin/$b"
  ldd "$path" | awk '/=>/ { print $3 } /^[ \t]*\// { print $1 }' | while read -r lib; do
    [ -f "$lib" ] || continue
    mkdir -p "$rootfs$(dirname "$lib")"
    cp -L "$lib" "$rootfs$lib"
  done
done
for f in $files; do
  mkdir -p "$rootfs$(dirname "${f#*:}")"
  cp -L "${f%%:*}" "$rootfs${f#*:}"
done

cp "$here/init.sh" "$rootfs/init"
cp "$here/lib.sh" "$rootfs/lib/kvm/lib.sh"
cp "$script" "$rootfs/suite.sh"
chmod +x "$rootfs/init"
{
  printf "KVM_SUITE='%s'\nKVM_KREL='%s'\nKVM_BOARD=%s\nKVM_SRC='%s'\n" "$suite" "$krel" "$board" "$repo"
  printf '%s\n' "$envs" | while IFS= read -r kv; do
    if [ -n "$kv" ]; then printf "export %s='%s'\n" "${kv%%=*}" "${kv#*=}"; fi
  done
} >"$rootfs/etc/kvm.conf"
(cd "$rootfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out/initramfs.cpio"

# Board mode: the host's root, read-only for the VM (QEMU refuses every write).
share=''
if [ "$board" = 1 ]; then
  share="-virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap"
fi

echo "vmtest: booting (timeout ${timeout}s)"
start=$(date +%s.%N)
set +e
# shellcheck disable=SC2086 # $share is empty or one option with its value
timeout "$timeout" qemu-system-x86_64 -accel tcg -m "$mem" -smp "$smp" -nographic -no-reboot -nic none $share \
  -kernel "$kroot/boot/vmlinuz-$krel" -initrd "$out/initramfs.cpio" \
  -append "console=ttyS0 quiet panic=-1 oops=panic$append" </dev/null 2>&1 |
  stdbuf -oL tr -d '\r' | tee "$out/console.log" | sed '/\x1b/d'
set -e
end=$(date +%s.%N)
secs=$(echo "$start $end" | awk '{ printf "%.1f", $2 - $1 }')

tally=$(grep -aE '^[0-9]+ passed, [0-9]+ failed$' "$out/console.log" | tail -n1)
if [ -z "$tally" ]; then
  echo "vmtest: suite $suite on $krel: no result line after ${secs}s (crash or timeout); console log:"
  tail -n 40 "$out/console.log"
  exit 1
fi
echo "vmtest: suite $suite on $krel: $tally, boot took ${secs}s"
passed=${tally%% passed*}
failed=${tally#*, }
failed=${failed%% failed}
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
