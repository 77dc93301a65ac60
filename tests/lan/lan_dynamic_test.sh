#!/bin/bash
# The LAN bridge's address from a real DHCP server (busybox udhcpd on a LAN
# host) through the board's DHCP client, and the fallback address when no
# server answers (after a board-reboot that keeps the dynamic setting). The
# server also hands out DNS servers outside the segment: a capture of every
# frame on the segment shows that nothing is ever sent outside the
# addresses the test gave out. The board side is lan_session.py.
# Usage: lan_dynamic_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
seg=lan-dyn-$$
state=$(mktemp -d /tmp/lan-dyn.XXXXXX)
fallback_ms=4000
cleanup() { rm -rf "$state"; }
trap cleanup EXIT
console_lines=60
. "$src/tests/support/board_steps.sh"
export build src seg state here fallback_ms

# Everything happens while the segment is captured.
"$src/board/lan" --build "$build" "$seg" --capture "$state/lan.pcap" -- bash -c '
  set -u
  fail() { echo "FAIL: $*"; touch "$state/host-failed"; exit 1; }
  wait_board() {
    local i=0
    while [ $i -lt 1500 ]; do
      [ -e "$state/board-$1" ] && return 0
      [ -e "$state/board-failed" ] && fail "board side failed before $1"
      sleep 0.1; i=$((i + 1))
    done
    fail "board step $1 did not come"
  }
  mkdir -p "$state/srv"
  printf "%s\n" "start 192.168.60.100" "end 192.168.60.150" "interface lan0" "lease_file /tmp/leases" \
    "opt subnet 255.255.255.0" "opt router 192.168.60.1" "opt dns 203.0.113.53 198.51.100.53" "opt lease 120" \
    > "$state/srv/udhcpd.conf"
  # (a LAN host has a /tmp of its own; its working directory is ours)
  (cd "$state/srv" && exec "$src/board/lan" --build "$build" "$seg" --ip 192.168.60.1/24 -- \
    sh -c "touch /tmp/leases; exec busybox udhcpd -f udhcpd.conf") >/dev/null 2>&1 &
  server=$!
  "$src/board/sandbox" --build "$build" --lan "$seg" --state "$state" \
    --boot "HUB_UDHCPC_ARGS=\"-t 2 -T 1 -A 2\" HUB_LAN_FALLBACK_MSEC=$fallback_ms /usr/sbin/hubcfgd" \
    -- env HUB_LAN_FALLBACK_MSEC=$fallback_ms board-shell python3 "$here/lan_session.py" dynamic \
    > "$state/session.out" 2>&1 &
  board=$!
  wait_board leased
  addr=$(cat "$state/board-leased")
  "$src/board/lan" --build "$build" "$seg" --ip 192.168.60.9/24 -- busybox ping -c 2 -W 3 "$addr" >/dev/null ||
    fail "the leased address $addr does not answer"
  kill "$server"; wait "$server" 2>/dev/null
  touch "$state/host-server-gone"
  wait_board fallback
  "$src/board/lan" --build "$build" "$seg" --ip 192.168.61.1/24 -- busybox ping -c 2 -W 3 192.168.61.2 >/dev/null ||
    fail "the fallback address does not answer"
  touch "$state/host-pinged-fallback"
  wait "$board" || fail "board session failed"
' || fail "host side failed"
[ -e "$state/board-passed" ] || fail "board side did not pass"

# Every destination on the segment is one the test gave out (or broadcast,
# multicast, link-local).
dests=$("$src/board/lan" --build "$build" --dests "$state/lan.pcap")
[ -n "$dests" ] || fail "empty capture"
outside=$(printf "%s\n" "$dests" | grep -Ev '^(192\.168\.6[01]\.[0-9]+|255\.255\.255\.255|0\.0\.0\.0|22[4-9]\.|23[0-9]\.|ff02:|fe80:)' || true)
[ -z "$outside" ] || fail "sent outside the segment: $outside"
echo "destinations: $(printf "%s " $dests)"
echo "passed"
