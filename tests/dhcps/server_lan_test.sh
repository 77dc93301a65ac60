#!/bin/bash
# The board's DHCP server on a LAN segment, with real programs: hubcfgd is the
# board's firmware, busybox's udhcpd serves, and busybox's udhcpc on LAN hosts
# takes the leases (a static lease honoured, a pool lease), also after a
# board-reboot that keeps the settings and after a change of the LAN address
# (pool, static lease and router follow). The board side is server_session.py;
# the two meet through files in the board's state directory.
# Usage: server_lan_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
seg=dhcps-srv-$$
state=$(mktemp -d /tmp/dhcps-srv.XXXXXX)
board=""
cleanup() {
  if [ -n "$board" ]; then kill "$board" 2>/dev/null || true; wait "$board" 2>/dev/null || true; fi
  rm -rf "$state"
}
trap cleanup EXIT
. "$src/tests/support/board_steps.sh"
# A DHCP client on a new LAN host (MAC given or the host's own); its lease line.
client() {
  local mac=$1
  "$src/board/lan" --build "$build" "$seg" -- sh -c "
    ${mac:+ip link set lan0 address $mac &&} ip link set lan0 up &&
    busybox udhcpc -i lan0 -q -n -t 6 -T 2 -x hostname:lanhost -s '$here/lease_report.sh'" 2>&1 | grep '^bound' || true
}

"$src/board/sandbox" --build "$build" --lan "$seg" --state "$state" --boot "HUB_SMART_DHCPS_MSEC=200 /usr/sbin/hubcfgd" \
  -- board-shell python3 "$here/server_session.py" > "$state/session.out" 2>&1 &
board=$!

wait_board serving
got=$(client 02:00:00:00:00:50)
echo "static: $got"
case $got in *"ip=192.168.0.50 server=192.168.0.254 router=192.168.0.254 subnet=255.255.255.0 dns=192.168.0.254 lease=600"*) ;;
  *) fail "the static lease was not given: $got" ;; esac
got=$(client "")
echo "pool: $got"
[[ $got =~ ip=192\.168\.0\.1([0-4][0-9]|50)\ server=192\.168\.0\.254 ]] || fail "no pool lease: $got"
touch "$state/host-clients"

wait_board rebooted
got=$(client 02:00:00:00:00:50)
echo "after reboot: $got"
case $got in *"ip=192.168.0.50 server=192.168.0.254"*) ;; *) fail "no static lease after the reboot: $got" ;; esac
touch "$state/host-after-reboot"

wait_board moved
got=$(client 02:00:00:00:00:50)
echo "after the LAN change: $got"
case $got in *"ip=10.0.0.50 server=10.0.0.1 router=10.0.0.254 subnet=255.255.255.0 dns=10.0.0.1"*) ;;
  *) fail "no static lease in the new subnet: $got" ;; esac
touch "$state/host-moved"

wait "$board" || fail "board session failed"
board=""
[ -e "$state/board-passed" ] || fail "board side did not pass"
echo "passed"
