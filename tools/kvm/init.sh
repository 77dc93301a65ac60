#!/bin/busybox sh
# /init of the kernel test VM: mounts the pseudo file systems, loads the
# kernel modules the suite asked for, runs the suite script (/suite.sh) with
# the helpers of /lib/kvm/lib.sh, checks the kernel log, prints the tally
# line "N passed, N failed" and powers off.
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
