# Kernel test suite: the CAPWAP data path (capwap0 and the WTP relay).
#
# The access point: bridge br0 with capwap0 and port e1 (client namespace
# n_e1, MAC 02:00:00:00:00:e1) and later ra0 (a radio-like port, namespace
# n_ra); uplink up0 (10.9.0.1/24) to the controller in namespace n_ac
# (10.9.0.2, data port 5247).  The manager stand-in owns a UDP data socket
# on 10.9.0.1 and talks to the relay over netlink protocol 22.

P=/sys/module/wportal/parameters
CLIENT=0200000001e1
ACMAC=02000000000a

# wait_for FILE PATTERN [TENTHS]: waits until FILE has a line matching PATTERN.
wait_for() {
  _n=${3:-30}
  while [ "$_n" -gt 0 ]; do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
    _n=$((_n - 1))
  done
  return 1
}
# Lines of FILE matching PATTERN.
count() { grep -c -- "$2" "$1" 2>/dev/null; }

check "capwapif loads" kmod_load capwapif
check_eq "capwap0 address" "fe:ff:01:01:01:01" "$(cat /sys/class/net/capwap0/address)"
check_eq "capwap0 MTU" 1600 "$(cat /sys/class/net/capwap0/mtu)"
ip link set capwap0 up
check_eq "private ioctl accepted" ok "$(capwaptool ioctl capwap0 89f0)"
check_eq "last private ioctl accepted" ok "$(capwaptool ioctl capwap0 89ff)"
check_eq "other device ioctl refused" EOPNOTSUPP "$(capwaptool ioctl capwap0 8947)"

# Loop-back of capwap0 on its own.
capwaptool sniff capwap0 800 >/tmp/lo.out &
sn=$!
wait_for /tmp/lo.out listening
capwaptool inject capwap0 ffffffffffff02000000000188b5 >/dev/null
capwaptool inject capwap0 ffffffffffff02000000000188 >/dev/null
wait $sn
check_eq "14-byte frame comes back received" 1 "$(count /tmp/lo.out '^frame ffffffffffff02000000000188b5$')"
check_eq "13-byte frame never received" 0 "$(count /tmp/lo.out '^frame ffffffffffff020000000001 *88$')"
ip link set capwap0 down
capwaptool sniff capwap0 500 >/tmp/lo.out &
sn=$!
wait_for /tmp/lo.out listening
capwaptool inject capwap0 ffffffffffff02000000000188b5 >/dev/null
wait $sn
check_eq "stopped device: nothing received" 0 "$(count /tmp/lo.out '^frame')"
ip link set capwap0 up

# The network.
ip link add br0 type bridge
ip link set br0 up
ip link set capwap0 master br0
ip netns add n_e1
ip link add e1 type veth peer name x_e1
ip link set x_e1 netns n_e1
ip -n n_e1 link set x_e1 address 02:00:00:00:01:e1 up
ip link set e1 master br0 up
ip netns add n_ac
ip link add up0 type veth peer name x_ac
ip link set x_ac netns n_ac
ip addr add 10.9.0.1/24 dev up0
ip link set up0 up
ip -n n_ac addr add 10.9.0.2/24 dev x_ac
ip -n n_ac link set x_ac up
ip -n n_ac link set lo up
sleep 1

check "wportal stand-in loads" kmod_load wportal
check "wtprelay loads" kmod_load wtprelay
check_contains "load message" "wtprelay init! support local transmit" "$(dmesg)"
check_contains "pools made" "init_memory_pool unitCount = 512, unitSize= 1800" "$(dmesg)"
check_eq "hook handed to wportal; no manager yet" "sent=1 ret=1" \
  "$(echo ffffffffffff$CLIENT""88b50000 >$P/send_frame; cat $P/send_frame)"

mkfifo /tmp/ac.in /tmp/mgr.in
ip netns exec n_ac capwaptool ctrl 10.9.0.2 5247 </tmp/ac.in >/tmp/ac.out &
ac_pid=$!
exec 4>/tmp/ac.in
capwaptool mgr 10.9.0.2 5247 10.9.0.1 </tmp/mgr.in >/tmp/mgr.out &
mgr_pid=$!
exec 3>/tmp/mgr.in
wait_for /tmp/mgr.out '^ready'
wait_for /tmp/ac.out '^ready'
ready=$(grep '^ready' /tmp/mgr.out)
diag "manager: $ready"
UDP=$(field udp "$ready"); TCP=$(field tcp "$ready"); FILE=$(field file "$ready")
PORT=$(field port "$ready")

ARP=ffffffffffff${CLIENT}08060001080006040001${CLIENT}0a0900050000000000000a090006
frame_from_client() { ip netns exec n_e1 capwaptool inject x_e1 "$1" >/dev/null; }
mgr() { echo "$*" >&3; }
ac() { echo "$*" >&4; }

# Before any start: frames bridged out of capwap0 pass unchanged (and loop back).
frame_from_client "$ARP"
sleep 0.3
check_eq "no manager: nothing tunnelled" 0 "$(count /tmp/ac.out '^rx')"

# Hostile start records and netlink messages.
mgr start 0 capwap0 up0 $UDP 119
mgr raw 10000000000000000000000000000000
mgr raw c8000000000000000000000000000000
mgr raw 08000000000000000000000000000000
sleep 0.3
check_contains "119-byte start record ignored" "start record of 119 bytes ignored" "$(dmesg)"
check_eq "no parameters passed to wportal" "calls=0" "$(cat $P/last_para)"
for case in "not open:99:-9" "TCP socket:$TCP:-91" "regular file:$FILE:-88"; do
  name=${case%%:*}; rest=${case#*:}; fd=${rest%%:*}; err=${rest#*:}
  mgr start 0 capwap0 up0 $fd
  wait_for /tmp/mgr.out "sent start" 
  sleep 0.2
  check_contains "descriptor $name refused" "look up udp sock failed err = $err" "$(dmesg | tail -n 20)"
  frame_from_client "$ARP"
done
sleep 0.3
check_eq "no socket: nothing tunnelled" 0 "$(count /tmp/ac.out '^rx')"
mgr start 3 capwap0 up0 $UDP
sleep 0.3
check_contains "unknown mode" "wrong capwap mode" "$(dmesg | tail -n 5)"
frame_from_client "$ARP"
sleep 0.3
check_eq "unknown mode: no hook" 0 "$(count /tmp/ac.out '^rx')"

# Tunnel mode.
mgr start 0 capwap0 up0 $UDP
mgr start 0 capwap0 up0 $UDP
sleep 0.5
check_contains "start values printed" "kernel_receive user_proc.ifindex_out = $(cat /sys/class/net/capwap0/ifindex)" "$(dmesg)"
check_contains "socket buffers" "kernel socket buff send = 1048576, recv = 1048576" "$(dmesg)"
check_contains "portal parameters passed on" \
  "mode=0 addr=10.9.0.2 value=77 bytes=b0b1b2b3b4b5 text=portal.example" "$(cat $P/last_para)"
frame_from_client "$ARP"
wait_for /tmp/ac.out '^rx'
sleep 0.3
check_eq "ARP frame tunnelled once (second start added no hook)" 1 "$(count /tmp/ac.out '^rx')"
check_eq "datagram: 8-byte header and the frame" "0010420000000000$ARP" \
  "$(field hex "$(grep '^rx' /tmp/ac.out | tail -n1)")"
check_eq "datagram from the manager's socket" "10.9.0.1:$PORT" "$(field from "$(grep '^rx' /tmp/ac.out | tail -n1)")"
IP4=ffffffffffff${CLIENT}0800450000140000000040ff00000a0900050a0900ff
frame_from_client "$IP4"
wait_for /tmp/ac.out "hex=0010420000000000$IP4"
check_eq "IPv4 frame tunnelled" 1 "$(count /tmp/ac.out "hex=0010420000000000$IP4")"
frame_from_client "ffffffffffff${CLIENT}86dd600000000000"
frame_from_client "ffffffffffff${CLIENT}8100000a0806$(echo "$ARP" | cut -c29-)"
wait_for /tmp/ac.out "hex=0010420000000000ffffffffffff${CLIENT}8100000a"
check_eq "VLAN-tagged frame tunnelled with its tag" 1 \
  "$(count /tmp/ac.out "hex=0010420000000000ffffffffffff${CLIENT}8100000a0806")"
check_eq "IPv6 frame dropped" 0 "$(count /tmp/ac.out "86dd6000")"

# 0x0019 frames reach the manager on request.
F19=020000000099${CLIENT}0019$(printf '%096d' 0)1122   # 64 bytes
frame_from_client "$F19"
sleep 0.3
check_eq "0x0019 frame not tunnelled" 0 "$(count /tmp/ac.out "0019000000")"
check_eq "queued until requested" 0 "$(count /tmp/mgr.out '^nl')"
mgr req
wait_for /tmp/mgr.out '^nl'
m=$(grep '^nl' /tmp/mgr.out | tail -n1)
check_eq "frame message header" "1 80 0 0" "$(field type "$m") $(field len "$m") $(field seq "$m") $(field pid "$m")"
check_eq "frame message payload" "$F19" "$(field data "$m")"
mgr req
sleep 0.2
F19B=020000000099${CLIENT}0019$(printf '%094d' 0)33   # 62 bytes, padded to 64
frame_from_client "$F19B"
wait_for /tmp/mgr.out "data=${F19B}0000"
check_eq "pending request served by the next frame; length rounded to 4" 80 \
  "$(field len "$(grep "data=${F19B}" /tmp/mgr.out)")"
echo "ffffffffffff${CLIENT}88b5cafe" >$P/send_frame
check_eq "wportal frame queued" "sent=2 ret=0" "$(cat $P/send_frame)"
mgr req
wait_for /tmp/mgr.out "data=ffffffffffff${CLIENT}88b5cafe"
check_eq "wportal frame delivered" 1 "$(count /tmp/mgr.out "data=ffffffffffff${CLIENT}88b5cafe")"

# The controller's data packets come out of the bridge.
INNER=ffffffffffff${ACMAC}88b5$(printf '%040d' 7)
send_ac() {
  ip netns exec n_e1 capwaptool sniff x_e1 700 >/tmp/e1.out &
  _sn=$!
  wait_for /tmp/e1.out listening
  ac send 10.9.0.1 "$PORT" "$1"
  wait $_sn
}
send_ac "0010420000000000$INNER"
check_eq "controller packet injected into capwap0 and bridged" 1 "$(count /tmp/e1.out "^frame $INNER")"
for case in "header only:0010420000000000" \
            "header length past the datagram:00f8420000000000$INNER" \
            "inner frame of 13 bytes:0010420000000000ffffffffffff${ACMAC}88" \
            "version 1:1010420000000000$INNER"; do
  send_ac "${case#*:}"
  check_eq "${case%%:*}: dropped" 0 "$(count /tmp/e1.out '^frame')"
done
check_contains "wrong header reported" "capwap header wrong" "$(dmesg)"
check_contains "short inner frame reported" "capwap inner frame of 13 bytes dropped" "$(dmesg)"
send_ac "0010420000000000$INNER"
check_eq "still relaying after hostile packets" 1 "$(count /tmp/e1.out "^frame $INNER")"

# WTP_CLOSE stops the tunnel.
mgr close
sleep 0.3
check_contains "close printed" "kernel_receive WTP_CLOSE" "$(dmesg | tail -n 3)"
before=$(count /tmp/ac.out '^rx')
frame_from_client "$ARP"
send_ac "0010420000000000$INNER"
check_eq "closed: controller packet not injected" 0 "$(count /tmp/e1.out "^frame $INNER")"
check_eq "closed: nothing tunnelled" "$before" "$(count /tmp/ac.out '^rx')"
echo "ffffffffffff${CLIENT}88b5cafe" >$P/send_frame
check_eq "closed: wportal frames refused" "sent=3 ret=1" "$(cat $P/send_frame)"

# Local transmit mode: only frames of radio ports with 00 19 go to the manager.
ip netns add n_ra
ip link add ra0 type veth peer name x_ra
ip link set x_ra netns n_ra
ip -n n_ra link set x_ra up
ip link set ra0 master br0 up
sleep 0.5
mgr start 2 capwap0 up0 $UDP
sleep 0.3
check_contains "local transmit mode" "local transmit mode" "$(dmesg | tail -n 3)"
PAY=$(printf '%024d' 0)0019abcdef01
ip netns exec n_ra capwaptool inject x_ra "ffffffffffff02000000000288b5$PAY" >/dev/null
frame_from_client "ffffffffffff${CLIENT}88b5$PAY"
frame_from_client "$ARP"
mgr req
wait_for /tmp/mgr.out "data=${PAY}"
check_eq "radio frame captured without its Ethernet header" 1 "$(count /tmp/mgr.out "data=${PAY}")"
mgr req
sleep 0.4
check_eq "frames of other ports not captured" 1 "$(count /tmp/mgr.out "data=${PAY}")"
check_eq "local mode: nothing tunnelled" "$before" "$(count /tmp/ac.out '^rx')"
mgr close
sleep 0.2

# A manager that exits: the relay keeps its socket until the next start or
# close, then lets it go.
mgr start 0 capwap0 up0 $UDP
sleep 0.3
porthex=$(printf '%04X' "$PORT")
mgr exit
wait $mgr_pid
exec 3>&-
check_eq "manager gone, socket kept by the relay" 1 "$(grep -c ":$porthex " /proc/net/udp)"
frame_from_client "$ARP"
sleep 0.5
check_eq "tunnel still runs on the kept socket" $((before + 1)) "$(count /tmp/ac.out '^rx')"
: >/tmp/mgr.out
capwaptool mgr 10.9.0.2 5247 10.9.0.1 </tmp/mgr.in >/tmp/mgr.out &
mgr_pid=$!
exec 3>/tmp/mgr.in
wait_for /tmp/mgr.out '^ready'
ready=$(grep '^ready' /tmp/mgr.out)
PORT2=$(field port "$ready")
mgr start 0 capwap0 up0 "$(field udp "$ready")"
sleep 0.3
check_eq "new start releases the old socket" 0 "$(grep -c ":$porthex " /proc/net/udp)"
echo "ffffffffffff${CLIENT}88b5beef" >$P/send_frame
frame_from_client "$F19"

# Unload with traffic running.  The manager's open netlink socket holds
# the module (the kernel pins a netlink protocol's module for its sockets).
check "unload refused while the manager's netlink socket is open" sh -c '! rmmod wtprelay 2>/dev/null'
mgr exit
wait $mgr_pid
exec 3>&-
(
  i=0
  while [ $i -lt 200 ]; do
    ip netns exec n_e1 capwaptool inject x_e1 "$ARP" >/dev/null 2>&1
    i=$((i + 1))
  done
) &
traffic=$!
( i=0; while [ $i -lt 100 ]; do ac send 10.9.0.1 "$PORT2" "0010420000000000$INNER"; i=$((i + 1)); done ) 2>/dev/null &
ctraffic=$!
sleep 1
check "wtprelay unloads under traffic" rmmod wtprelay
wait $traffic $ctraffic
check_contains "unload message" "wtprelay fini!" "$(dmesg | tail -n 10)"
check_eq "wportal hook cleared" "sent=5 ret=-99" \
  "$(echo "ffffffffffff${CLIENT}88b5beef" >$P/send_frame; cat $P/send_frame)"
porthex2=$(printf '%04X' "$PORT2")
check_eq "no socket reference left behind" 0 "$(grep -c ":$porthex2 " /proc/net/udp)"
check "wportal unloads" rmmod wportal
check "capwapif unloads with capwap0 in a bridge" rmmod capwapif
check_eq "capwap0 gone" no "$( [ -e /sys/class/net/capwap0 ] && echo yes || echo no)"
exec 4>&-
kill $ac_pid 2>/dev/null
