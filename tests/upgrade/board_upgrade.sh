#!/bin/sh
# Upgrades a running board by both paths and checks what the board runs after
# each reboot; bad files change nothing. Runs as the board's session.
set -u
. "$HUB_SOURCE/tests/upgrade/board_lib.sh"
work=/mnt/board/work; mkdir -p $work
wait_boot 1
old=$(out_text getSoftVersion)
expect_in "1.2.3 Build 20210319 Rel. 45678" "$old"

# ---- images of the new firmware, and bad ones
ex=$HUB_SOURCE/tools/mkimage/examples
mkimage -o $work/good.bin $ex/oap320-1.3.0.layout >/dev/null || fail "mkimage"
mkimage -o $work/other.bin $ex/oap110-1.3.0.layout >/dev/null || fail "mkimage other"
mkimage --web -o $work/web.bin $ex/oap320-1.3.0.layout >/dev/null || fail "mkimage web"
size=$(stat -c %s $work/good.bin)
python3 - "$work" <<'PY'
import struct, sys
w = sys.argv[1]
g = bytearray(open(w + "/good.bin", "rb").read())
def put(name, b): open(w + "/" + name, "wb").write(b)
d = bytearray(g); d[5000] ^= 1; put("digest.bin", d)                     # wrong digest
s = bytearray(g[:6163]); s[0:4] = struct.pack(">I", 6163); put("short.bin", s)  # below the range
l = bytearray(g); l[0:4] = struct.pack(">I", 8394773); put("long.bin", l)     # above the range
put("cut.bin", g[:len(g) - 100])                                             # truncated file
PY
settle; before=$(flash_md5)
for case in "digest.bin:Upgrade firmware md5 checksum is not correct!" \
            "short.bin:Image size is out of range, should be 6164~8394772 bytes" \
            "long.bin:Image size is out of range, should be 6164~8394772 bytes" \
            "cut.bin:Image size is out of range" \
            "other.bin:hardware version not support"; do
  f=${case%%:*}; msg=${case#*:}
  cp $work/$f /tmp/upgrade.bin
  out=$(hubcfgd -u 2>&1)
  expect_in "$msg" "$out"
  [ "$(flash_md5)" = "$before" ] || fail "$f changed the flash"
  say "debug-mode $f refused: $msg"
done
expect_in "build Upgrade Struct" "$out"
[ "$(boots)" -eq 1 ] || fail "a refused image rebooted the board"

# ---- debug-mode upgrade: verify, write, watchdog reboot, new version
cp $work/good.bin /tmp/upgrade.bin
out=$(hubcfgd -u 2>&1)
expect_in "Upgrade firmware md5 checksum is correct!" "$out"
expect_in "Firmware supports OAP320:1.0, check OK.." "$out"
expect_in "Firmware upgrade successfully! Please reboot manually." "$out"
wait_boot 2
new=$(out_text getSoftVersion)
expect_in "1.3.0 Build 20260101 Rel. 50000" "$new"
show=$(mkflash --show /mnt/board/flash.img)
expect_in "soft version:  1.3.0 Build 20260101 Rel. 50000" "$show"
expect_in "calibrated" "$show"
expect_in "OXDSN320000000001" "$show"
head -c $((0x70000 + 24)) /mnt/board/flash.img | tail -c 24 | grep -q "kernel 1.3.0 (simulated)" || fail "kernel not written"
say "debug-mode upgrade: $old -> $new"

# ---- web path: take, upload, check, continue, reboot
[ "$(out_i32 takeState)" = 0 ] || fail "takeState"
[ "$(out_i32 takeState)" = -1 ] || fail "second takeState"
[ "$(cat /tmp/upgradeStatus)" = 1 ] || fail "status file"
# check script failing with 3: status 49923, the image and the upgrade released
cp $work/web.bin /tmp/httpUploadFile.bin; mkdir -p /run/board; echo 3 > /run/board/checkfw-exit
[ "$(out_i32 checkFirm)" = 49923 ] || fail "check script status"
[ ! -e /tmp/httpUploadFile.bin ] && [ ! -e /tmp/upgradeStatus ] || fail "failed check left the upload"
rm -f /run/board/checkfw-exit
# an image whose directory points outside the file
python3 -c "
import sys; b = bytearray(open('$work/web.bin','rb').read()); b[0x220+12:0x220+16] = (len(b)+1).to_bytes(4,'big')
open('/tmp/httpUploadFile.bin','wb').write(b)"
[ "$(out_i32 takeState)" = 0 ] || fail "takeState after release"
[ "$(out_i32 checkFirm)" = -1 ] || fail "bad directory accepted"
expect_in "outside the image" "$(tail -n 5 /mnt/board/console.log)"
# continue without a taken upgrade: 50004
[ "$(out_i32 upgradeFW -x '00 00 00 00')" = 50004 ] || fail "upgradeFW without take"
# a 30-second take without a call is released by the timer
[ "$(out_i32 takeState)" = 0 ] || fail "takeState"
i=0; while [ -e /tmp/upgradeStatus ]; do i=$((i+1)); [ $i -lt 40 ] || fail "timer did not release"; sleep 1; done
say "upgrade timer released the take after ${i}s"
# the real one: web image of 1.3.1
sed "s/1\.3\.0/1.3.1/g; s|include ../../../board|include $HUB_SOURCE/board|" $ex/oap320-1.3.0.layout > $work/v131.layout
mkimage --web -o $work/web131.bin $work/v131.layout >/dev/null || fail "mkimage 1.3.1"
[ "$(out_i32 takeState)" = 0 ] || fail "takeState"
cp $work/web131.bin /tmp/httpUploadFile.bin
chk=$(opcall checkFirm)
expect_in "result 0" "$chk"
[ "$(out_i32 checkFirm)" = 0 ] || fail "checkFirm status"
expect_in "1.3.1 Build 20260101 Rel. 50000" "$(out_text checkFirm)"
[ "$(out_i32 upgradeFW -x '00 00 00 00')" = 0 ] || fail "upgradeFW"
wait_boot 3
expect_in "1.3.1 Build 20260101 Rel. 50000" "$(out_text getSoftVersion)"
grep -q "exec: /usr/sbin/httpd" /mnt/board/board.log || true
say "web upgrade: now $(out_text getSoftVersion)"
echo PASS
