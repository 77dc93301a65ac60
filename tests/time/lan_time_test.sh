#!/bin/bash
# SNTP on a LAN segment: two SNTP servers on LAN hosts (192.168.0.11 silent,
# 192.168.0.12 answering), a board whose firmware runs short SNTP periods,
# and a capture of the segment. The board's session (lan_time_board) checks
# the clock; here: the last server first (no request to the silent server
# after the first answer), the host's clock unchanged, and no frame
# addressed outside the segment.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
seg=sntp-$$
work=$(mktemp -d /var/tmp/lantime.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
export LANTEST_SNTP_START=1900000000   # 2030-03-17 17:46:40 UTC
fail() { echo "FAIL: $*" >&2; exit 1; }

host_before=$(date +%s)
"$src/board/lan" --build "$build" "$seg" --capture "$work/cap.pcap" -- bash -c '
  set -u
  "$0/board/lan" --build "$1" "$2" --ip 192.168.0.11/24 -- "$1/tests/sntpresponder" 192.168.0.11 0 --silent --log silent.log --seconds 120 &
  a=$!
  "$0/board/lan" --build "$1" "$2" --ip 192.168.0.12/24 -- "$1/tests/sntpresponder" 192.168.0.12 "$LANTEST_SNTP_START" --log answering.log --seconds 120 &
  b=$!
  "$0/board/sandbox" --build "$1" --lan "$2" --state "$3/state" \
    --boot "HUB_SNTP_START_MSEC=200 HUB_SNTP_PERIOD_SEC=2 /usr/sbin/hubcfgd" -- "$1/tests/lan_time_board"
  rc=$?
  kill "$a" "$b" 2>/dev/null
  wait "$a" "$b" 2>/dev/null
  exit $rc' "$src" "$build" "$seg" "$work"
host_after=$(date +%s)

# The host's clock moved on by the test's run time only.
[ $((host_after - host_before)) -ge 0 ] && [ $((host_after - host_before)) -lt 600 ] ||
  fail "host clock moved: $host_before -> $host_after"
[ "$(date +%Y)" != 2031 ] && [ "$(date +%Y)" != 2030 ] || fail "host clock is $(date)"

# Last server first: once the answering server has answered, the periodic
# attempts ask it alone; the silent one is asked again only by an attempt
# that has no last server (the synchronisation on request, a restart).
frames=$("$src/board/lan" --frames "$work/cap.pcap")
to_servers=$(printf '%s\n' "$frames" | awk '$3 == "ipv4" && $6 == "udp" && $8 == 123 {print $5}')
silent=$(printf '%s\n' "$to_servers" | grep -c '^192\.168\.0\.11$' || true)
longest=$(printf '%s\n' "$to_servers" | awk '$1 == "192.168.0.11" {n = 0; next} $1 == "192.168.0.12" {n++; if (n > m) m = n} END {print m + 0}')
echo "requests to the silent server: $silent; most requests to the answering one in a row: $longest"
[ "$silent" -ge 2 ] && [ "$silent" -le 3 ] || fail "the silent server was asked $silent times (before and after the reboot)"
[ "$longest" -ge 3 ] || fail "periodic attempts did not start with the last server"
[ "$(wc -l < silent.log)" -eq "$silent" ] || fail "silent.log and the capture disagree"

# Nothing addressed outside the segment: its subnet, broadcast and link-local multicast only.
outside=$("$src/board/lan" --dests "$work/cap.pcap" | grep -Ev '^(192\.168\.0\.[0-9]+|255\.255\.255\.255|224\.0\.0\.[0-9]+|ff02:.*|fe80:.*)$' || true)
[ -z "$outside" ] || fail "frames addressed outside the segment: $outside"
echo "PASS"
