#!/bin/sh
# Power cuts in the middle of a debug-mode write: the write is cut after N
# bytes (HUB_UPGRADE_CUT_AT) at points before, inside and between the
# partitions, the board is powered up again, and the table of what it then
# holds is printed. The device head is written last, so the board reports
# the old or the new firmware and layout, never a mixed head; the head is
# new only when every partition's data is new.
set -u
. "$HUB_SOURCE/tests/upgrade/board_lib.sh"
work=/mnt/board/work; mkdir -p $work
wait_boot 1
ex=$HUB_SOURCE/tools/mkimage/examples
mkimage -o $work/good.bin $ex/oap320-1.3.0.layout >/dev/null || fail "mkimage"
cp /mnt/board/flash.img $work/orig.img
# Cut points from the image: the write order is the data partitions in table
# order, then the partition index, then the device head.
points=$(python3 - $work/good.bin <<'PY'
import sys
img = open(sys.argv[1], "rb").read(); c = img[4116:]
info = c[:c.index(b"\0")].decode().split()
sizes = {}
for i in range(0, len(info), 6): sizes[info[i + 1]] = int(info[i + 5], 0)
idx = c[0x804:c.index(b"\0", 0x804)].decode().split()
order = [idx[i + 1] for i in range(0, len(idx), 2) if idx[i] == "partition"]
seq = [(n, sizes[n]) for n in order if n in sizes and n != "oxHead"]
seq += [("partition-table", 4 + len(c[0x804:c.index(b"\0", 0x804)])), ("oxHead", sizes["oxHead"])]
at = 0; pts = ["0:nothing written"]
for n, s in seq:
    if s > 1: pts.append("%d:inside %s" % (at + s // 2, n))
    at += s
    pts.append("%d:after %s" % (at, n))
print("\n".join(pts[:-1]))  # the last point is the whole write
PY
)
region() { dd if=/mnt/board/flash.img bs=1 skip=$(($1)) count=$2 2>/dev/null | tr -d '\000\377'; }
state() {  # OFFSET NEW OLD: new / old / mixed, the partition's text against both
  if [ "$(region $1 ${#2})" = "$2" ]; then echo new
  elif [ "$(region $1 ${#3})" = "$3" ]; then echo old
  else echo mixed; fi
}
printf '%-24s %-9s %-32s %-7s %-7s %-9s\n' "cut" "bytes" "version after power-up" "kernel" "rootfs" "verdict" > $work/table
n=1
echo "$points" | while IFS=: read -r at what; do
  dd if=$work/orig.img of=/mnt/board/flash.img conv=notrunc bs=1M 2>/dev/null
  cp $work/good.bin /tmp/upgrade.bin
  HUB_UPGRADE_CUT_AT=$at hubcfgd -u > $work/cut.out 2>&1
  grep -q "power cut after $at bytes" $work/cut.out || fail "cut at $at did not happen: $(tail -3 $work/cut.out)"
  n=$((n + 1)); board-reboot; wait_boot $n
  v=$(out_text getSoftVersion)
  k=$(state 0x70000 "kernel 1.3.0 (simulated)" "kernel (simulated)")
  r=$(state 0x270000 "root file system 1.3.0 (simulated)" "root file system (simulated)")
  case "$v" in
    1.3.0*) [ "$k$r" = newnew ] || fail "new head over old data at $at"; verdict=new ;;
    1.2.3*) if [ "$k$r" = oldold ]; then verdict=old; else verdict="old head, data not"; fi ;;
    *) fail "no firmware version after a cut at $at: $v" ;;
  esac
  printf '%-24s %-9s %-32s %-7s %-7s %-9s\n' "$what" "$at" "$v" "$k" "$r" "$verdict" >> $work/table
done || exit 1
cat $work/table
echo PASS
