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

# None of the host's network devices: loopback, the port on the board's own
# LAN segment and the board's wireless devices only.
links=$($sandbox -- sh -c "ip -o link | awk -F': ' '{print \$2}' | cut -d@ -f1" 2>/dev/null | tr '\n' ' ')
check "only loopback, eth0 and the wireless devices on the board ($links)" \
  test "$links" = "lo eth0 ra0 ra1 ra2 ra3 ra4 ra5 ra6 ra7 apcli0 rai0 rai1 rai2 rai3 rai4 rai5 rai6 rai7 apclii0 "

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

# The board's root is its own: writes anywhere stay on the board, the source
# and build trees are read-only, and a host file removed or rewritten on the
# board is untouched on the host.
probe=board-probe-$$-$RANDOM
build_abs=$(cd "$build" && pwd)
victim=$(mktemp /var/tmp/board-victim.XXXXXX)
echo host > "$victim"
dirs="/ /var/tmp /home /etc /usr/local $src $build_abs"
out=$($sandbox -- sh -c "
  for d in / /var/tmp /home /etc /usr/local; do
    mkdir -p \$d; echo board > \$d/$probe && test -f \$d/$probe || echo \"cannot write \$d\"
  done
  for d in $src $build_abs; do touch \$d/$probe 2>/dev/null && echo \"\$d writable\"; done
  echo board > $victim; rm -f $victim; test -e $victim && echo victim-kept
  exit 0" 2>&1)
check "writes stay on the board ($out)" test -z "$out"
left=""
for d in $dirs; do [ -e "$d/$probe" ] && left="$left $d/$probe"; done
rm -f $(for d in $dirs; do echo "$d/$probe"; done)
check "nothing written on the host ($left)" test -z "$left"
check "host file kept" test "$(cat "$victim" 2>/dev/null)" = host
rm -f "$victim"

# The state directory is the board's persistent storage on the host.
state=$(mktemp -d)
$sandbox --state "$state" -- sh -c 'echo kept > /mnt/board/note' >/dev/null 2>&1
check "state directory written through" test "$(cat "$state/note" 2>/dev/null)" = kept
rm -rf "$state"

# The shell of tools/run.sh waits for the daemon: the first command succeeds.
out=$($sandbox --boot /usr/sbin/hubcfgd -- board-shell sh -c 'opcall ucl_opfun_GetSyslogCfg' 2>/dev/null)
check "first opcall after the prompt ($out)" sh -c 'printf "%s\n" "$1" | grep -qx "result 0 (ok)"' - "$out"
# A daemon that never serves: the shell comes all the same, with a note.
err=$(BOARD_SHELL_WAIT=1 $sandbox --boot 'sleep 100' -- board-shell sh -c 'echo shell-ran' 2>&1)
check "shell after the wait ($err)" sh -c 'printf "%s\n" "$1" | grep -qx "board: hubcfgd is still starting (nothing serves on 127.0.0.1:51237 after 1 s); see /mnt/board/console.log" && printf "%s\n" "$1" | grep -qx shell-ran' - "$err"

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
