#!/bin/bash
# The ping watchdog on a LAN segment: a host at 192.168.0.20 answers pings,
# nobody is at 192.168.0.21; the board's session (lan_pwdog_board) moves the
# target between them and checks the reboots. Here: real ICMP echo requests
# to the host went over the segment, none left the board in fit mode, and
# no frame was addressed outside the segment.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
seg=pwdog-$$
work=$(mktemp -d /var/tmp/lanpwdog.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/board/lan" --build "$build" "$seg" --capture "$work/cap.pcap" -- bash -c '
  set -u
  "$0/board/lan" --build "$1" "$2" --ip 192.168.0.20/24 -- sleep 300 &
  h=$!
  "$0/board/sandbox" --build "$1" --lan "$2" --state "$3/state" \
    --boot "HUB_PWDOG_TIMEOUT_MSEC=300 /usr/sbin/hubcfgd" -- "$1/tests/lan_pwdog_board"
  rc=$?
  kill "$h" 2>/dev/null
  wait "$h" 2>/dev/null
  exit $rc' "$src" "$build" "$seg" "$work"

frames=$("$src/board/lan" --frames "$work/cap.pcap")
requests=$(printf '%s\n' "$frames" | grep -c 'ipv4 192\.168\.0\.254 192\.168\.0\.20 icmp 8' || true)
replies=$(printf '%s\n' "$frames" | grep -c 'ipv4 192\.168\.0\.20 192\.168\.0\.254 icmp 0' || true)
echo "echo requests to the host: $requests, replies: $replies"
[ "$requests" -ge 6 ] && [ "$replies" -ge 6 ] || fail "no real ICMP echo over the segment"

outside=$("$src/board/lan" --dests "$work/cap.pcap" | grep -Ev '^(192\.168\.0\.[0-9]+|255\.255\.255\.255|224\.0\.0\.[0-9]+|ff02:.*|fe80:.*)$' || true)
[ -z "$outside" ] || fail "frames addressed outside the segment: $outside"
echo "PASS"
