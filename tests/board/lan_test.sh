#!/bin/bash
# LAN segments: boards and LAN hosts on one segment reach each other, a
# segment leaves nothing on the host, joiners racing for a new segment end up
# on one, the capture sees each frame once, and nobody on a segment can set
# the host's clock.
# Usage: lan_test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
sandbox="$src/board/sandbox --build $build"
lan="$src/board/lan --build $build"
pass=0 fail=0
check() {  # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED: $name"; fi
}
work=$(mktemp -d /var/tmp/lan-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
seg=lantest-$$-$RANDOM

# A board or host that stays until its stop file appears (at most 60 s).
stay='i=0; while [ ! -e stop ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done'
# Pings ADDR until it answers (at most ~5 s: the others may still be starting).
reach='reach() { i=0; until busybox ping -c 1 -W 1 "$1" >/dev/null 2>&1; do i=$((i + 1)); [ $i -lt 5 ] || return 1; done; }'

veths_before=$(ip -o link show type veth 2>/dev/null | awk -F': ' '{print $2}' | sort)
mounts_before=$(grep -c . /proc/self/mountinfo)

# --- A LAN host and two boards on one segment ------------------------------------
mkdir -p "$work/host" "$work/board2"
(cd "$work/host" && exec $lan "$seg" --ip 10.77.0.1/24 -- sh -c "$stay") & host=$!
$sandbox --lan "$seg" --state "$work/board2" -- sh -c "
  ip addr add 10.77.0.3/24 dev eth0 && ip link set eth0 up && cd /mnt/board && $stay" >/dev/null 2>&1 & board2=$!
sleep 0.5
holder=$(pgrep -f "lanseg serve $seg\$" | head -n1)
holder_ns=$(readlink "/proc/$holder/ns/net" 2>/dev/null)
check "one holder for the segment ($holder)" test -n "$holder_ns"
out=$($sandbox --lan "$seg" -- sh -c "$reach
  ip addr add 10.77.0.2/24 dev eth0; ip link set eth0 up
  reach 10.77.0.1 || echo 'board cannot reach the host'
  reach 10.77.0.3 || echo 'board cannot reach the other board'
  ip -o link show eth0 | grep -q 'eth0@' || echo 'eth0 is not a veth'" 2>/dev/null)
check "board reaches the host and the other board ($out)" test -z "$out"
out=$(cd "$work" && $lan "$seg" --ip 10.77.0.4/24 -- sh -c "$reach
  reach 10.77.0.3 || echo 'host cannot reach the board'
  test \"\$(hostname)\" = lanhost || echo \"host name \$(hostname)\"
  ip -o link | awk -F': ' '{print \$2}' | cut -d@ -f1 | tr '\n' ' '
  test -z \"\$(ls /tmp)\" || echo 'shared /tmp'
  test -e host/stop || touch host/probe" 2>&1)
check "host reaches the board; lo and lan0 only ($out)" test "$out" = "lo lan0 "
check "the host's working directory is the caller's" test -e "$work/host/probe"
touch "$work/host/stop" "$work/board2/stop"
wait $host; rc_host=$?
wait $board2; rc_board2=$?
check "host and board end with their sessions ($rc_host $rc_board2)" test "$rc_host$rc_board2" = 00

# A host ends with its command, taking the processes it left along; a stop
# request reaches the command.
marker=$((RANDOM * 1000 + $$))
$lan "$seg" -- sh -c "sleep $marker & exit 3" >/dev/null 2>&1
rc=$?
sleep 0.3
left=$(pgrep -f "sleep $marker")
check "host's status is its command's ($rc), its orphans end ($left)" test "$rc:$left" = 3:
mkdir -p "$work/term"
(cd "$work/term" && exec $lan "$seg" -- sh -c 'trap "exit 5" TERM; touch ready; while :; do sleep 0.1; done') & term=$!
i=0; until [ -e "$work/term/ready" ] || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
kill -TERM $term
wait $term
check "SIGTERM reaches the host's command" test $? = 5

# --- Nothing left on the host ------------------------------------------------------
gone() {
  ! pgrep -f "$seg" >/dev/null &&
    ! grep -q "@hub-lanseg/$seg\$" /proc/net/unix &&
    ! find /proc/[0-9]*/ns/net -maxdepth 0 -lname "$holder_ns" 2>/dev/null | grep -q .
}
i=0; until gone || [ $i -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
check "no process, socket or namespace of the segment left" gone
check "no namespace kept by a mount" sh -c "! grep -qF '${holder_ns#net:}' /proc/self/mountinfo"
veths_after=$(ip -o link show type veth 2>/dev/null | awk -F': ' '{print $2}' | sort)
new_veths=$(comm -13 <(echo "$veths_before") <(echo "$veths_after"))
check "no interface left on the host ($new_veths)" test -z "$new_veths"
check "no mount left on the host" test "$(grep -c . /proc/self/mountinfo)" -le "$mounts_before"

# --- Joiners racing for a new segment end up on one ------------------------------
race=$seg-race
mkdir -p "$work/race"
pids=""
for n in 11 12 13 14; do
  (cd "$work/race" && exec $lan "$race" --ip 10.77.0.$n/24 -- sh -c "$stay") & pids="$pids $!"
done
$sandbox --lan "$race" -- true >/dev/null 2>&1 &  # a board passing through
out=$(cd "$work" && $lan "$race" --ip 10.77.0.20/24 -- sh -c "$reach
  for n in 11 12 13 14; do reach 10.77.0.\$n || echo \"10.77.0.\$n unreachable\"; done" 2>&1)
check "four hosts started at once share one segment ($out)" test -z "$out"
check "one holder" test "$(pgrep -fc "lanseg serve $race\$")" = 1
touch "$work/race/stop"
wait

# --- The capture sees each frame once ---------------------------------------------
cap=$work/cap.pcap
mkdir -p "$work/cap"
out=$(cd "$work/cap" && $lan "$seg" --capture "$cap" -- sh -c "
  $lan $seg --ip 10.77.0.1/24 -- sh -c 'touch ready; $stay' &
  i=0; until [ -e ready ] || [ \$i -ge 300 ]; do sleep 0.1; i=\$((i + 1)); done
  $sandbox --lan $seg -- sh -c 'ip addr add 10.77.0.2/24 dev eth0; ip link set eth0 up
    busybox ping -c 3 -i 0.2 -W 5 10.77.0.1 | grep transmitted' 2>/dev/null
  touch stop; wait" 2>&1)
check "ping across the captured segment ($out)" test "$out" = "3 packets transmitted, 3 packets received, 0% packet loss"
frames=$($lan --frames "$cap")
requests=$(echo "$frames" | grep -c ' ipv4 10.77.0.2 10.77.0.1 icmp 8$')
replies=$(echo "$frames" | grep -c ' ipv4 10.77.0.1 10.77.0.2 icmp 0$')
check "three echo requests and three replies, each once ($requests $replies)" test "$requests$replies" = 33
check "ARP for the host seen" grep -q ' arp request 10.77.0.2 10.77.0.1$' <<<"$frames"
dests=$($lan --dests "$cap" | grep -v '^f[ef]' | tr '\n' ' ')
check "destinations: the two addresses ($dests)" test "$dests" = "10.77.0.1 10.77.0.2 "

# --- The clock stays the host's ------------------------------------------------------
# The board and the host try to set the clock only when CAP_SYS_TIME is gone
# from their bounding set (bit 25), so a broken drop cannot move the host's clock.
try_clock='if [ $(( 0x$(sed -n "s/^CapBnd:\t//p" /proc/self/status) >> 25 & 1 )) = 1 ]; then echo capable
  elif date -s "2001-02-03 04:05:06" >/dev/null 2>&1; then echo set; else echo refused; fi'
year=$(date +%Y)
out=$($sandbox -- sh -c "$try_clock" 2>/dev/null)
check "date -s refused on the board ($out)" test "$out" = refused
out=$($sandbox --boot "sh -c '$try_clock' > /mnt/board/fw" -- sh -c 'i=0; while [ ! -s /mnt/board/fw ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done; cat /mnt/board/fw' 2>/dev/null)
check "date -s refused in the firmware ($out)" test "$out" = refused
out=$($lan "$seg" -- sh -c "$try_clock" 2>/dev/null)
check "date -s refused on a LAN host ($out)" test "$out" = refused
check "host clock unchanged" test "$(date +%Y)" = "$year"

echo "$pass passed, $fail failed"
test "$fail" = 0
