#!/bin/bash
# Smart DHCP on a LAN segment with real programs: with no other DHCP server
# on the LAN the board serves (a LAN host gets its lease from the board), its
# pool follows a change of the LAN address, and once another server (busybox's
# udhcpd on a LAN host) answers, the board stops serving and LAN hosts get
# their leases from that server. The board side is smart_session.cpp.
# Usage: smart_lan_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
seg=dhcps-smart-$$
state=$(mktemp -d /tmp/dhcps-smart.XXXXXX)
board="" other=""
cleanup() {
  for p in $other $board; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$state"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- board session"; cat "$state/session.out" 2>/dev/null || true; exit 1; }
wait_board() {
  local i=0
  while [ $i -lt 1200 ]; do
    [ -e "$state/board-$1" ] && return 0
    kill -0 "$board" 2>/dev/null || fail "board session ended before $1"
    sleep 0.1; i=$((i + 1))
  done
  fail "board step $1 did not come"
}
client() {
  "$src/board/lan" --build "$build" "$seg" -- sh -c \
    "ip link set lan0 up && busybox udhcpc -i lan0 -q -n -t 6 -T 2 -s '$here/lease_report.sh'" 2>&1 | grep '^bound' || true
}

HUB_SMART_DHCPS_MSEC=200 HUB_UDHCPC_ARGS="-t 2 -T 1 -A 1" \
  "$src/board/sandbox" --build "$build" --lan "$seg" --state "$state" \
  -- "$build/tests/dhcps_smart_session" > "$state/session.out" 2>&1 &
board=$!

wait_board serving
got=$(client)
echo "board serving: $got"
[[ $got =~ ip=192\.168\.0\.1[0-9][0-9]\ server=192\.168\.0\.254 ]] || fail "no lease from the board: $got"
touch "$state/host-leased"

wait_board moved
got=$(client)
echo "after the LAN change: $got"
[[ $got =~ ip=10\.0\.0\.1[0-9][0-9]\ server=10\.0\.0\.1\ router=10\.0\.0\.254\  ]] || fail "no lease from the moved pool: $got"
"$src/board/lan" --build "$build" "$seg" --ip 10.0.0.2/24 -- busybox udhcpd -f "$here/other_udhcpd.conf" \
  > "$state/other.out" 2>&1 &
other=$!
touch "$state/host-other-server"

wait_board stopped
got=$(client)
echo "other server: $got"
[[ $got =~ ip=10\.0\.0\.(2[0-9]|30)\ server=10\.0\.0\.2\  ]] || fail "no lease from the other server: $got"
touch "$state/host-done"

wait "$board" || fail "board session failed"
board=""
echo passed
