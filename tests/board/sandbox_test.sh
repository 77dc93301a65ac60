#!/bin/bash
# The board sandbox keeps everything it does away from the host.
# Usage: sandbox_test.sh BUILD_DIR
set -u
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
sandbox="$src/board/sandbox --build $build"
pass=0 fail=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}

host_name=$(hostname)
$sandbox -- sh -c 'hostname board-x' >/dev/null 2>&1
check "host name unchanged" test "$(hostname)" = "$host_name"

links=$($sandbox -- sh -c 'ip -o link | wc -l' 2>/dev/null)
check "only loopback on the board" test "$links" = 1

$sandbox -- sh -c 'exit 7' >/dev/null 2>&1
check "exit status of the session" test $? = 7

marker=$((RANDOM * 1000 + $$))
$sandbox -- sh -c "sleep $marker & sleep $((marker + 1)) & exit 0" >/dev/null 2>&1
sleep 0.3
check "board processes end with the session" test -z "$(pgrep -f "sleep $marker" || true)"

before=$(cat /proc/sys/vm/min_free_kbytes)
$sandbox -- sh -c 'echo 2048 > /proc/sys/vm/min_free_kbytes' >/dev/null 2>&1
check "global kernel settings read-only" test "$(cat /proc/sys/vm/min_free_kbytes)" = "$before"

# Two boards side by side, both listening on the same fixed port.
listen='python3 -c "import socket,time; s=socket.socket(); s.bind((\"127.0.0.1\",51237)); s.listen(); time.sleep(1)"'
$sandbox -- sh -c "$listen" >/dev/null 2>&1 & a=$!
$sandbox -- sh -c "$listen" >/dev/null 2>&1 & b=$!
wait $a; ra=$?; wait $b; rb=$?
check "two boards side by side" test "$ra$rb" = 00

# Reboot: the firmware starts again, /tmp is emptied, the state directory is kept.
state=$(mktemp -d)
out=$($sandbox --state "$state" --boot 'touch /tmp/fw-was-here; sleep 100' -- sh -c '
  sleep 0.3; test -f /tmp/fw-was-here || echo no-fw
  touch /tmp/session-file /mnt/board/kept; board-reboot
  i=0; while [ -f /tmp/session-file ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  test -f /tmp/session-file && echo tmp-kept
  i=0; while [ ! -f /tmp/fw-was-here ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
  test -f /mnt/board/kept || echo state-lost
  test -f /tmp/fw-was-here || echo fw-not-restarted' 2>/dev/null)
check "reboot restarts the firmware with fresh /tmp ($out)" test -z "$out"
check "reboot is logged" grep -q "board: reboot" "$state/board.log"
check "second boot is logged" grep -q "board: boot 2" "$state/board.log"
rm -rf "$state"

echo "$pass passed, $fail failed"
test "$fail" = 0
