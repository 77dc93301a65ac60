#!/bin/sh
# Backup, factory reset and restore on the board. Part 1 (BOARD_PART=backup)
# changes a setting, makes a backup with "hubcfgd -b" and with the backup
# operation, and leaves them in $1; part 2 (BOARD_PART=restore, another
# board) refuses bad restore files, restores the backup and reboots with the
# setting; it also resets the configuration through the operation and the
# reset button.
set -u
. "$HUB_SOURCE/tests/upgrade/board_lib.sh"
keep=$1
# The syslog record: the factory settings, and the same with a remote server
# address (10.1.2.3, remote output off), which the configuration keeps.
factory="01 01 00 01 00 00 00 00 ff 07 ff 03 00 00 00 00 02 02 00 ff 06 00 00 00 00 00 00 00 00 00 00 00 ff 00 00 00"
changed="01 01 00 01 00 00 00 00 ff 07 ff 03 03 02 01 0a 02 02 00 ff 06 00 00 00 00 00 00 00 00 00 00 00 ff 00 00 00"
hexof() { printf '%s' "$1" | tr -d ' '; }
# The stored part of the syslog record (global and remote host: 24 bytes).
cfg() { out_hex GetSyslogCfg | cut -c1-48; }
want() { hexof "$1" | cut -c1-48; }
wait_boot 1
case ${BOARD_PART} in
backup)
  opcall SetSyslogCfg -x "$changed" >/dev/null || fail "SetSyslogCfg"
  [ "$(cfg)" = "$(want "$changed")" ] || fail "setting not changed"
  out=$(hubcfgd -b 2>&1)
  expect_in "backup usrcfg file /tmp/config.bin ok." "$out"
  cp /tmp/config.bin "$keep/cli.bin"
  opcall configBackup | grep '^[0-9a-f]\{8\}  ' | cut -c11-58 | xxd -r -p > "$keep/op.bin"
  # Both are the same backup file: length word, then the stored blob.
  cmp "$keep/cli.bin" "$keep/op.bin" || fail "-b and configBackup differ"
  n=$(stat -c %s "$keep/op.bin")
  [ "$(python3 -c "import struct;print(struct.unpack('<I', open('$keep/op.bin','rb').read(4))[0])")" = "$n" ] ||
    fail "length word is not the file length"
  say "backup of $n bytes"
  ;;
restore)
  [ "$(cfg)" = "$(want "$factory")" ] || fail "second board not at factory settings"
  python3 - "$keep" <<'PY'
import struct, sys
k = sys.argv[1]
b = bytearray(open(k + "/cli.bin", "rb").read())
def put(n, d): open(k + "/" + n, "wb").write(d)
d = bytearray(b); d[200] ^= 1; put("digest.bin", d)
put("cut.bin", b[:len(b) // 2])
s = bytearray(b[:148]); s[0:4] = struct.pack("<I", 148); put("small.bin", s)
put("notours.bin", b"this is not a configuration backup, just text of the right size." * 4)
PY
  settle; before=$(flash_md5)
  for case in "digest.bin:50001:md5 verify failed" "cut.bin:50001:read failed" \
              "small.bin:50001:config size is out of range, nFileBytes = 148 bytes, RAW_CONFIG_BUF_LEN = 131072, USRCFG_HEAD_LEN + sizeof(int) = 148" \
              "notours.bin:50001:config size is out of range"; do
    f=${case%%:*}; rest=${case#*:}; code=${rest%%:*}; msg=${rest#*:}
    cp "$keep/$f" /tmp/httpUploadFile.bin
    [ "$(out_i32 restoreConfig)" = "$code" ] || fail "$f: not $code"
    expect_in "$msg" "$(tail -n 5 /mnt/board/console.log)"
    [ ! -e /tmp/httpUploadFile.bin ] || fail "$f: upload file kept"
    [ "$(flash_md5)" = "$before" ] || fail "$f changed the flash"
    say "restore of $f refused with $code"
  done
  [ "$(boots)" = 1 ] || fail "a refused restore rebooted"
  cp "$keep/cli.bin" /tmp/httpUploadFile.bin
  [ "$(out_i32 restoreConfig)" = 0 ] || fail "restore"
  wait_boot 2
  [ "$(cfg)" = "$(want "$changed")" ] || fail "restored setting not applied after the reboot"
  say "restored the other board's setting"
  # Factory reset through the operation: the LAN address, a reboot, defaults.
  lan=$(out_hex configReset)
  [ "$lan" = "c0a800fe" ] || fail "configReset output $lan (not DEFAULT_IP 192.168.0.254)"
  expect_in "####################[swResetUsrconf]####################" "$(cat /mnt/board/console.log)"
  wait_boot 3
  [ "$(cfg)" = "$(want "$factory")" ] || fail "configReset did not load the factory settings"
  say "factory reset by operation (LAN address $lan)"
  # The reset button's long press goes through the same reset.
  opcall SetSyslogCfg -x "$changed" >/dev/null || fail "SetSyslogCfg"
  mark=$(grep -c "swResetUsrconf\]####" /mnt/board/console.log)
  boardgpio hold 6
  wait_boot 4
  [ "$(grep -c "swResetUsrconf\]####" /mnt/board/console.log)" -gt "$mark" ] || fail "button did not use the reset"
  [ "$(cfg)" = "$(want "$factory")" ] || fail "button reset"
  say "factory reset by the reset button"
  ;;
esac
echo PASS
