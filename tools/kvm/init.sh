#!/bin/busybox sh
# /init of the kernel test VM: mounts the pseudo file systems, loads the
# kernel modules the suite asked for, runs the suite script (/suite.sh) with
# the helpers of /lib/kvm/lib.sh, checks the kernel log, prints the tally
# line "N passed, N failed" and powers off.
#
# Board mode (KVM_BOARD=1): after loading the modules, the root becomes the
# host's root file system (virtio 9p tag "hostroot", read-only, with /run and
# /tmp in memory), and this script runs again there as "/run/kvm/init board"
# with the host's programs (see tools/kvm/README.md).
if [ "${1:-}" = board ]; then
  # Second stage, on the host's files: the VM's own pseudo file systems.
  . /run/kvm/kvm.conf
  /bin/busybox mount -t proc proc /proc
  /bin/busybox mount -t sysfs sysfs /sys
  /bin/busybox mount -t devtmpfs devtmpfs /dev
  /bin/busybox mkdir -p /dev/pts /dev/shm /dev/mqueue
  /bin/busybox mount -t devpts -o ptmxmode=0666 devpts /dev/pts
  /bin/busybox mount -t tmpfs -o mode=1777 shm /dev/shm
  /bin/busybox mount -t mqueue mqueue /dev/mqueue
  # Trees the suite uses that live under /tmp stay reachable there.
  n=0
  for d in "$KVM_SRC" ${HUB_BUILD:-}; do
    case "$d" in
      /tmp/*) n=$((n + 1)); /bin/busybox mkdir -p "/run/kvm/keep/$n"
                     /bin/busybox mount --bind "$d" "/run/kvm/keep/$n" ;;
    esac
  done
  /bin/busybox mount -t tmpfs -o mode=1777 tmp /tmp
  n=0
  for d in "$KVM_SRC" ${HUB_BUILD:-}; do
    case "$d" in
      /tmp/*) n=$((n + 1)); /bin/busybox mkdir -p "$d"
                     /bin/busybox mount --bind "/run/kvm/keep/$n" "$d" ;;
    esac
  done
  export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
  export HOME=/root LANG=C.UTF-8
  /bin/busybox hostname vm
  ip link set lo up
  . /run/kvm/lib.sh
  echo "kvm: board suite $KVM_SUITE on $(uname -r)"
  : >"$KVM_RESULTS"
  t0=$(cut -d' ' -f1 /proc/uptime)
  # The suite runs in the host's shell; its results are in $KVM_RESULTS.
  /bin/sh -c '. /run/kvm/kvm.conf; . /run/kvm/lib.sh; cd "$KVM_SRC"; . /run/kvm/suite.sh' </dev/null
  t1=$(cut -d' ' -f1 /proc/uptime)
  echo "kvm: suite ran from ${t0}s to ${t1}s of uptime"
  kvm_check_kernel_log
  kvm_tally
  sync
  /bin/busybox poweroff -f
fi
/bin/busybox mkdir -p /proc /sys /dev /tmp /run /var /sbin /usr/bin /usr/sbin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
ln -s /run /var/run
export PATH=/hostbin:/bin:/sbin:/usr/bin:/usr/sbin
export LD_LIBRARY_PATH=/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu:/lib64
export HOME=/tmp
# The shell runs its own applets before anything on PATH: the host programs
# are reached through functions of their names.
for _b in /hostbin/*; do
  [ -x "$_b" ] && eval "${_b##*/}() { $_b \"\$@\"; }"
done
. /etc/kvm.conf
. /lib/kvm/lib.sh

ip link set lo up 2>/dev/null || ifconfig lo up
for ko in $(cat /lib/modules/kvm/order 2>/dev/null); do
  insmod "/lib/modules/kvm/$ko" || not_ok "kernel module $ko loads"
done

if [ "${KVM_BOARD:-0}" = 1 ]; then
  mkdir -p /newroot
  if mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=262144,cache=loose hostroot /newroot &&
     mount -t tmpfs -o mode=755 run /newroot/run; then
    mkdir -p /newroot/run/kvm
    cp /init /newroot/run/kvm/init
    cp /lib/kvm/lib.sh /newroot/run/kvm/lib.sh
    cp /suite.sh /newroot/run/kvm/suite.sh
    cp /etc/kvm.conf /newroot/run/kvm/kvm.conf
    umount /proc /sys /dev /tmp /run 2>/dev/null
    exec switch_root /newroot /bin/busybox sh /run/kvm/init board
  fi
  not_ok "the host's root mounted over 9p"
  kvm_tally
  poweroff -f
fi

echo "kvm: suite $KVM_SUITE on $(uname -r)"
: >"$KVM_RESULTS"
t0=$(cut -d' ' -f1 /proc/uptime)
( . /suite.sh )
t1=$(cut -d' ' -f1 /proc/uptime)
echo "kvm: suite ran from ${t0}s to ${t1}s of uptime"
kvm_check_kernel_log
kvm_tally
sync
poweroff -f
