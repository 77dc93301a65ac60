#!/bin/bash
# VELP end to end on a LAN segment: hubcfgd is the board's firmware, the test
# station (velpstation) runs on LAN hosts next to it.
#  - each product: the station reads its identity;
#  - dual-radio board: the station confirms the product, writes MAC, device ID
#    and DSN code and reads them back, sets a channel (the driver shows it),
#    loads the factory settings; version 2 with the right key, a spoiled
#    digest and a second station while the first holds the lock; the board
#    restarts through "system reboot", and the new identity is in the factory
#    records of the flash image and on the bridge after the reboot.
# Usage: velp_board_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/velp-bt.XXXXXX)
board=""
cleanup() {
  if [ -n "$board" ]; then kill "$board" 2>/dev/null || true; wait "$board" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
state=""
fail() {
  echo "FAIL: $*"
  if [ -n "$state" ]; then
    echo "--- board session"; cat "$state/session.out" 2>/dev/null || true
    echo "--- console"; grep -a -i 'velp\|testG\|testS\|proId' "$state/console.log" 2>/dev/null | tail -n 40 || true
  fi
  exit 1
}
dev=192.168.0.254
# station IP ARGS...: one station run on a LAN host with address IP.
station() {
  local ip=$1; shift
  "$src/board/lan" --build "$build" "$seg" --ip "$ip/24" -- "$build/bin/velpstation" -t 10 "$@" 2>&1 || true
}
expect() {  # expect OUTPUT LINE
  grep -qxF -- "$2" <<< "$1" || fail "expected \"$2\", got:
$1"
}
# Waits until the board's VELP service answers (hubcfgd started, LAN up).
wait_velp() {
  local i=0 out
  while [ $i -lt 60 ]; do
    out=$("$src/board/lan" --build "$build" "$seg" --ip 192.168.0.10/24 -- "$build/bin/velpstation" -t 1 $dev mac 2>&1) && return 0
    i=$((i + 1))
  done
  fail "no VELP answer from $dev: $out"
}
# start_board PRODUCT: a board on its own segment with hubcfgd as firmware;
# the session waits for "host-done" in the state directory.
start_board() {
  seg=velp-$1-$$
  state=$work/$1
  mkdir -p "$state"
  "$src/board/sandbox" --build "$build" --lan "$seg" --state "$state" --product "$1" --boot /usr/sbin/hubcfgd \
    -- board-shell sh -c 'while [ ! -e /mnt/board/host-done ]; do
                            if [ -e /mnt/board/host-want-driver ]; then
                              cat /run/wifidrv/radio0 > /mnt/board/driver0.txt; rm -f /mnt/board/host-want-driver; fi
                            if [ -e /mnt/board/host-want-mac ]; then
                              cat /sys/class/net/br0/address > /mnt/board/br0.txt; rm -f /mnt/board/host-want-mac; fi
                            sleep 0.2; done' > "$state/session.out" 2>&1 &
  board=$!
  wait_velp
}
stop_board() {
  touch "$state/host-done"
  wait "$board" || fail "board session failed"
  board=""
}
# ask_board WHAT: the board session copies something into the state directory.
ask_board() {
  touch "$state/host-want-$1"
  local i=0
  while [ -e "$state/host-want-$1" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
}

# ---- identity of each product
start_board ap-single
out=$(station 192.168.0.10 $dev hw-ver fw-ver product-id 0x01100002 mac)
expect "$out" "hw-ver: info 0 (success): OAP110 v2.1"
expect "$out" "product-id: info 0 (success): 17825794"
grep -q '^fw-ver: info 0 (success): [0-9]' <<< "$out" || fail "firmware version: $out"
grep -q '^mac: info 0 (success): ' <<< "$out" || fail "MAC: $out"
# the 5 GHz radio is not there: reading its channel fails
out=$(station 192.168.0.10 $dev channel 1 channel 0)
expect "$out" "channel: info 2 (failure)"
stop_board

start_board ap-dual
out=$(station 192.168.0.10 $dev hw-ver fw-ver fw-id hw-id device-id mac dsn product-id 1)
for line in "hw-ver: info 0 (success): OAP320 v1.0" \
            "fw-ver: info 0 (success): 1.2.3 Build 20210319 Rel. 45678" \
            "fw-id: info 0 (success): 4F58A3200100000000000000000001A0" \
            "mac: info 0 (success): 00:A0:C9:32:00:01" \
            "dsn: info 0 (success): OXDSN320000000001" \
            "product-id: info 2 (failure): 0"; do
  expect "$out" "$line"
done

# ---- provisioning (version 1): refused without the product, then written
out=$(station 192.168.0.10 $dev config-dsn OXDSN32000000042C)
expect "$out" "config-dsn: info 2 (failure)"
devid=ABCDEF0123456789ABCDEF0123456789ABCDEF01
out=$(station 192.168.0.10 $dev product-id 0x03200001 config-device-id $devid config-dsn OXDSN32000000042X \
      config-dsn OXDSN32000000042C config-mac 00:a0:c9:32:00:77 config-mac 00:a0:c9:32:00:78 \
      device-id dsn mac)
for line in "product-id: info 0 (success): 52428801" \
            "config-device-id: info 0 (success)" \
            "config-dsn: info 2 (failure)" \
            "config-dsn: info 0 (success)" \
            "config-mac: info 0 (success)" \
            "config-mac: info 15 (MAC already written)" \
            "device-id: info 0 (success): $devid" \
            "dsn: info 0 (success): OXDSN32000000042C" \
            "mac: info 0 (success): 00:A0:C9:32:00:77"; do
  expect "$out" "$line"
done

# ---- channel and width
out=$(station 192.168.0.10 $dev set-channel 0 11 channel 0 set-channel 0 14 set-width 1 80 width 1 set-width 0 80)
for line in "set-channel: info 0 (success)" "channel: info 0 (success): 11" "set-channel: info 2 (failure)" \
            "set-width: info 0 (success)" "width: info 0 (success): 80" "set-width: info 2 (failure)"; do
  expect "$out" "$line"
done
ask_board driver
grep -qx 'Channel=11' "$state/driver0.txt" || fail "the driver is not on channel 11: $(cat "$state/driver0.txt")"

# ---- unknown command: no reply in version 1; factory settings loaded
out=$(station 192.168.0.10 $dev raw 200 - reset)
expect "$out" "raw: no reply"
expect "$out" "reset: info 0 (success)"
out=$(station 192.168.0.10 $dev channel 0)
grep -q '^channel: info 0 (success): ' <<< "$out" || fail "channel after reset: $out"
! grep -qx 'channel: info 0 (success): 11' <<< "$out" || fail "the factory settings kept channel 11"

# ---- version 2: the right key, a spoiled digest, a second station, an unknown command
out=$(station 192.168.0.10 -2 $dev mac hw-ver raw 200 - heartbeat)
expect "$out" "mac: info 0 (success): 00:A0:C9:32:00:77"
expect "$out" "hw-ver: info 0 (success): OAP320 v1.0"
expect "$out" "raw: info 3 (unknown command)"
expect "$out" "heartbeat: no reply"
out=$(station 192.168.0.10 -2 --bad-digest $dev mac)
expect "$out" "mac: info 9 (decode error)"
out=$(station 192.168.0.11 -2 $dev mac)
expect "$out" "mac: info 8 (another client)"
# Another key: a request with payload is not understood (status 9, which has
# no payload to encrypt); one without payload has nothing to decrypt and its
# digest is a plain MD5, so the device answers it, in a payload the station
# cannot decrypt.
out=$(station 192.168.0.10 -2 -p wrong-password $dev channel 0 mac)
expect "$out" "channel: info 9 (decode error)"
expect "$out" "mac: reply digest or cipher wrong (36 bytes)"

# ---- restart through the watchdog; the identity stays
boots() { grep -c -i 'reboot' "$state/board.log" 2>/dev/null || true; }
before=$(boots)
out=$(station 192.168.0.10 -2 $dev system reboot)
expect "$out" "system: info 0 (success)"
i=0
while [ "$(boots)" = "$before" ] && [ $i -lt 150 ]; do sleep 0.1; i=$((i + 1)); done
[ "$(boots)" != "$before" ] || fail "the board did not reboot: $(tail -n 5 "$state/board.log")"
sleep 3
wait_velp
out=$(station 192.168.0.12 $dev device-id dsn mac)
for line in "device-id: info 0 (success): $devid" \
            "dsn: info 0 (success): OXDSN32000000042C" \
            "mac: info 0 (success): 00:A0:C9:32:00:77"; do
  expect "$out" "$line"
done
flash=$("$build/bin/mkflash" --show "$state/flash.img" 2>&1)
grep -q "00A0C9320077" <<< "$flash" || fail "the MAC is not in the factory records: $flash"
grep -q "OXDSN32000000042C" <<< "$flash" || fail "the DSN is not in the factory records: $flash"
ask_board mac
grep -qix '00:a0:c9:32:00:77' "$state/br0.txt" || fail "br0 has $(cat "$state/br0.txt")"
stop_board
echo "passed"
