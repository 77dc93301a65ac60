#!/bin/bash
# The LAN bridge's static address on a LAN segment: hubcfgd is the board's
# firmware and sets it through opcall; a LAN host pings it, also after refused
# input, after the management VLAN is asked for on a kernel without 802.1Q
# (refused clearly, the untagged LAN keeps working) and after a board-reboot
# that keeps the settings. The board side is lan_session.py.
# Usage: lan_static_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
seg=lan-st-$$
state=$(mktemp -d /tmp/lan-st.XXXXXX)
board=""
cleanup() {
  if [ -n "$board" ]; then kill "$board" 2>/dev/null || true; wait "$board" 2>/dev/null || true; fi
  rm -rf "$state"
}
trap cleanup EXIT
console_lines=60 board_wait_tries=1500
. "$src/tests/support/board_steps.sh"
# Pings the board from a LAN host.
ping_board() {
  "$src/board/lan" --build "$build" "$seg" --ip 192.168.50.1/24 -- busybox ping -c 2 -W 3 192.168.50.2 >/dev/null ||
    fail "$1: the LAN host gets no answer from 192.168.50.2"
}

"$src/board/sandbox" --build "$build" --lan "$seg" --state "$state" --boot /usr/sbin/hubcfgd \
  -- board-shell python3 "$here/lan_session.py" static > "$state/session.out" 2>&1 &
board=$!

wait_board static-set
ping_board "static address"
# A syslog server on a LAN host: the first datagram lands in the state
# directory (the host's working directory), where the board reads it.
(cd "$state" && exec "$src/board/lan" --build "$build" "$seg" --ip 192.168.50.3/24 -- python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 514))
open("syslog.ready", "w").close()
s.settimeout(60)
while True:
    data = s.recv(2048)
    with open("syslog.rx", "ab") as f:
        f.write(data + b"\n")
') >/dev/null 2>&1 &
syslogd=$!
i=0; while [ ! -e "$state/syslog.ready" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
touch "$state/host-pinged"

while [ ! -e "$state/board-vlan-refused" ] && [ ! -e "$state/board-vlan-up" ]; do
  [ -e "$state/board-failed" ] && fail "board side failed before the VLAN"
  kill -0 "$board" 2>/dev/null || fail "board ended before the VLAN"
  sleep 0.1
done
if [ -e "$state/board-vlan-refused" ]; then ping_board "VLAN refused"; fi
touch "$state/host-pinged-vlan"

kill "$syslogd" 2>/dev/null || true; wait "$syslogd" 2>/dev/null || true
wait_board rebooted
if [ -e "$state/board-vlan-refused" ]; then ping_board "after the reboot"; fi
touch "$state/host-after-reboot"

wait "$board" || fail "board session failed"
board=""
[ -e "$state/board-passed" ] || fail "board side did not pass"
echo "passed"
