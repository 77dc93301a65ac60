#!/bin/bash
# Smart DHCP of hubcfgd in its factory settings on a LAN segment: with no
# other DHCP server the board serves from its default address; once another
# server (busybox's udhcpd on a LAN host) answers, the board takes its address
# from it and stops serving; smart DHCP turned off through the LAN settings
# stays off after a reboot. The board side is smart_daemon_session.py.
# Usage: smart_daemon_lan_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
seg=dhcps-sd-$$
state=$(mktemp -d /tmp/dhcps-sd.XXXXXX)
board="" other=""
cleanup() {
  for p in $other $board; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- board session"; cat "$state/session.out" 2>/dev/null || true
         echo "--- console"; grep -a -i "dhcp" "$state/console.log" 2>/dev/null | tail -n 30 || true; exit 1; }
wait_board() {
  local i=0
  while [ $i -lt 1200 ]; do
    [ -e "$state/board-$1" ] && return 0
    [ -e "$state/board-failed" ] && fail "board side failed before $1"
    kill -0 "$board" 2>/dev/null || fail "board session ended before $1"
    sleep 0.1; i=$((i + 1))
  done
  fail "board step $1 did not come"
}
client() {
  "$src/board/lan" --build "$build" "$seg" -- sh -c \
    "ip link set lan0 up && busybox udhcpc -i lan0 -q -n -t 6 -T 2 -s '$here/lease_report.sh'" 2>&1 | grep '^bound' || true
}

"$src/board/sandbox" --build "$build" --lan "$seg" --state "$state" \
  --boot "HUB_SMART_DHCPS_MSEC=300 HUB_UDHCPC_ARGS='-t 2 -T 1 -A 1' /usr/sbin/hubcfgd" \
  -- board-shell python3 "$here/smart_daemon_session.py" > "$state/session.out" 2>&1 &
board=$!

wait_board serving
got=$(client)
echo "board serving: $got"
[[ $got =~ ip=192\.168\.0\.1[0-9][0-9]\ server=192\.168\.0\.254\  ]] || fail "no lease from the board: $got"
"$src/board/lan" --build "$build" "$seg" --ip 192.168.0.1/24 -- busybox udhcpd -f "$here/other24_udhcpd.conf" \
  > "$state/other.out" 2>&1 &
other=$!
touch "$state/host-other-server"

wait_board stopped
got=$(client)
echo "other server: $got"
[[ $got =~ ip=192\.168\.0\.(2[0-9]|30)\ server=192\.168\.0\.1\  ]] || fail "no lease from the other server: $got"
touch "$state/host-done"

wait "$board" || fail "board session failed"
board=""
[ -e "$state/board-passed" ] || fail "board side did not pass"
echo passed
