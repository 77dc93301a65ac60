#!/bin/bash
# A board in fit mode on a LAN segment: the bridge's address comes from its
# DHCP client and busybox udhcpd on a LAN host; renew and reset reach the
# client through the daemon's IPC queue. The board side is lan_session.py.
# Usage: lan_fit_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
seg=lan-fit-$$
state=$(mktemp -d /tmp/lan-fit.XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$state"
}
trap cleanup EXIT
console_lines=60
. "$src/tests/support/board_steps.sh"

mkdir -p "$state/srv"
printf "%s\n" "start 192.168.70.100" "end 192.168.70.150" "interface lan0" "lease_file /tmp/leases" \
  "opt subnet 255.255.255.0" "opt router 192.168.70.1" "opt lease 120" > "$state/srv/udhcpd.conf"
# (a LAN host has a /tmp of its own; its working directory is ours)
(cd "$state/srv" && exec "$src/board/lan" --build "$build" "$seg" --ip 192.168.70.1/24 -- \
  sh -c "touch /tmp/leases; exec busybox udhcpd -f udhcpd.conf") >/dev/null 2>&1 &
server=$!

BOARD_MODE=fit "$src/board/sandbox" --build "$build" --lan "$seg" --state "$state" \
  --boot "HUB_UDHCPC_ARGS=\"-t 3 -T 1 -A 1\" /usr/sbin/hubcfgd" \
  -- board-shell python3 "$here/lan_session.py" fit > "$state/session.out" 2>&1 || fail "board session failed"
[ -e "$state/board-passed" ] || fail "board side did not pass"
echo "passed"
