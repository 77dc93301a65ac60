#!/bin/sh
# The board's side of bench/upgrade/run.sh (a board without firmware: the
# watchdog stop at the end of the write only logs).
set -eu
w=/tmp/bench; mkdir -p $w
rounds=${BENCH_ROUNDS:-5}
# 8 MiB of data less the image's own heads and texts: rootfs from a file.
head -c $((8 * 1024 * 1024 - 64 * 1024)) /dev/urandom > $w/rootfs.bin
sed "s|include ../../../board|include $HUB_SOURCE/board|; s|^text rootfs .*|file rootfs $w/rootfs.bin|" \
  "$HUB_SOURCE/tools/mkimage/examples/oap320-1.3.0.layout" > $w/bench.layout
mkimage -o $w/upgrade.bin $w/bench.layout
size=$(stat -c %s $w/upgrade.bin)
now() { date +%s.%N; }
best_u=999 best_d=999
i=0
while [ $i -lt "$rounds" ]; do
  cp $w/upgrade.bin /tmp/upgrade.bin
  sync
  t0=$(now); hubcfgd -u > $w/u.out 2>&1; t1=$(now)
  grep -q "Firmware upgrade successfully" $w/u.out || { tail -5 $w/u.out; exit 1; }
  pieces=$(tr -cd '#' < $w/u.out | wc -c)
  # The same bytes (the whole image) copied into flash at the rootfs base.
  t2=$(now); dd if=$w/upgrade.bin of=/mnt/board/flash.img bs=64k seek=$((0x270000 / 65536)) conv=notrunc 2>/dev/null; t3=$(now)
  u=$(echo "$t1 - $t0" | bc); d=$(echo "$t3 - $t2" | bc)
  best_u=$(echo "if ($u < $best_u) $u else $best_u" | bc); best_d=$(echo "if ($d < $best_d) $d else $best_d" | bc)
  i=$((i + 1))
done
# The write waits 3 s before it starts and 2 ms after each piece, by design.
pauses=$(echo "3 + 0.002 * $pieces" | bc)
work=$(echo "$best_u - $pauses" | bc)
printf 'image                      %d bytes, %d pieces written\n' "$size" "$pieces"
printf 'hubcfgd -u (best of %d)     %.3f s\n' "$rounds" "$best_u"
printf '  of which fixed pauses    %.3f s\n' "$pauses"
printf 'dd of the same bytes       %.3f s\n' "$best_d"
printf 'ratio hubcfgd -u / dd      %.1f (without the pauses: %.1f)\n' \
  "$(echo "$best_u / $best_d" | bc -l)" "$(echo "$work / $best_d" | bc -l)"
