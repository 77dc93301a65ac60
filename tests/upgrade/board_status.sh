#!/bin/sh
# Device information on the running board (either product): the 380-byte
# status record and the small read-outs.
set -u
. "$HUB_SOURCE/tests/upgrade/board_lib.sh"
wait_boot 1
eval "$(grep -E '^(DEV_MODEL_NAME|DEV_MODEL_VERSION|RADIO_NUM|ALL_PORT_NUMBER)=' /etc/product_info/config.ox)"
[ "$(out_i32 GetRadioNum)" = "$RADIO_NUM" ] || fail "GetRadioNum"
[ "$(out_i32 GetLanNum)" = "$ALL_PORT_NUMBER" ] || fail "GetLanNum"
[ "$(out_i32 GetRadioNumByFreq -x '00 00 00 00')" = 1 ] || fail "2.4 GHz radios"
[ "$(out_i32 GetRadioNumByFreq -x '01 00 00 00')" = $((RADIO_NUM - 1)) ] || fail "5 GHz radios"
[ "$(out_i32 GetRadioNumByFreq -x '02 00 00 00')" = -1 ] || fail "unknown band"
hex=$(out_hex GetStatusInfo)
[ ${#hex} = 760 ] || fail "status record is $((${#hex} / 2)) bytes"
python3 - "$hex" "$DEV_MODEL_NAME v$DEV_MODEL_VERSION" "$RADIO_NUM" "$(boardclock)" <<'PY' || fail "status record fields"
import struct, sys, time
b = bytes.fromhex(sys.argv[1]); model = sys.argv[2]; radios = int(sys.argv[3])
assert b[316:316 + len(model)].decode() == model and b[316 + len(model)] == 0, b[316:380]
sec, mi, hour, mday, mon, year, wday, yday, dst, x1, x2 = struct.unpack("<11i", b[8:52])
# The device clock's date: the board's clock, not the host's.
now = time.strptime(sys.argv[4].strip(), "%Y-%m-%d %H:%M:%S")
assert year == now.tm_year and mon == now.tm_mon and mday == now.tm_mday, (year, mon, mday, sys.argv[4])
days, h, m, s = struct.unpack("<IBBB", b[52:59])
assert h < 24 and m < 60 and s < 60
for r in range(4):
    block = b[76 + 60 * r:136 + 60 * r]
    if r < radios:
        assert struct.unpack("<i", block[:4])[0] == radios, block
        assert block[8:17].rstrip(b"\0") and block[53:60].split(b"\0")[0].endswith(b"dBm"), block
    else:
        assert block == bytes(60), (r, block)
print("status: %s, up %dd %02d:%02d:%02d, %d radio(s)" % (model, days, h, m, s, radios))
PY
dev=$(out_text GetDevInfo)
expect_in "$DEV_MODEL_NAME" "$dev"
opcall GetMacInfo -x "$(printf 'nosuch0' | xxd -p | sed 's/../& /g') 00 00 00 00 00 00 00 00 00" > /tmp/mac.out 2>&1 && fail "GetMacInfo of a missing interface"
expect_in "This Interface hasn't been actived! nosuch0" "$(tail -n 3 /mnt/board/console.log)"
mac=$(out_hex GetMacInfo -x "72 61 30 00 00 00 00 00 00 00 00 00 00 00 00 00")
[ "$mac" = "$(tr -d ':' < /sys/class/net/ra0/address)" ] || fail "GetMacInfo ra0: $mac"
[ "$(out_text Fit_GetRadioName -x '00 00 00 00')" != "" ] || fail "radio name"
echo PASS
