# Kernel VM suite in board mode: simulated boards on Debian's kernel, which
# has 802.1Q VLANs (this suite runs in the host's shell inside the VM; see
# tools/kvm/README.md; HUB_BUILD is the build tree).
#
# Two boards and a LAN host on one segment reach each other untagged and on
# VLAN 5: one board sets its port eth0 up with `ip link add ... type vlan`, the
# other with `vconfig add` and ifconfig as the firmware does (and `vconfig rem`
# takes a second VLAN away again); a capture of the segment shows the VLAN
# traffic tagged 5 and the untagged traffic without a tag. (hubcfgd's own
# VLAN set-up is the suite lan_vlan.)
sb="$KVM_SRC/board/sandbox --build $HUB_BUILD"
lan="$KVM_SRC/board/lan --build $HUB_BUILD"
W=/tmp/board_lan
seg=vmlan-$$
rm -rf "$W"; mkdir -p "$W/b1" "$W/b2"

# --- Two boards and a LAN host on one segment. Each sets its port up
# (untagged 10.9.0.N/24, VLAN 5 10.5.0.N/24), pings the others' addresses
# until they answer (they come up at different times, a board under load in
# some minutes), writes what answered
# and stays on the segment until the suite has every result.
# peers ADDR...: one line "ADDR ok|no answer" per address.
peers='for a in $PEERS; do
  i=0; r="no answer"
  while [ $i -lt 300 ]; do busybox ping -c 1 -W 1 $a >/dev/null 2>&1 && { r=ok; break; }; i=$((i + 1)); done
  echo "$a $r"
done'
stay='while [ ! -e "$STOP" ]; do sleep 1; done'
$lan "$seg" --capture "$W/seg.pcap" -- sh -c "
  STOP=/mnt/board/stop PEERS='10.9.0.2 10.9.0.3 10.5.0.2 10.5.0.3' $sb --state $W/b1 --lan $seg -- sh -c '
    ip link set eth0 up && ip addr add 10.9.0.1/24 dev eth0 &&
    ip link add link eth0 name eth0.5 type vlan id 5 && ip addr add 10.5.0.1/24 dev eth0.5 && ip link set eth0.5 up
    $peers >/mnt/board/pings.part; mv /mnt/board/pings.part /mnt/board/pings; $stay' >$W/b1.out 2>&1 &
  STOP=/mnt/board/stop PEERS='10.9.0.1 10.9.0.3 10.5.0.1 10.5.0.3' $sb --state $W/b2 --lan $seg -- sh -c '
    ifconfig eth0 10.9.0.2 netmask 255.255.255.0 up && vconfig add eth0 5 >/dev/null &&
    ifconfig eth0.5 10.5.0.2 netmask 255.255.255.0 up
    vconfig add eth0 7 >/dev/null && vconfig rem eth0.7 >/dev/null && [ ! -e /sys/class/net/eth0.7 ] &&
      echo gone >/mnt/board/rem
    cat /proc/net/vlan/config >/mnt/board/vlans
    $peers >/mnt/board/pings.part; mv /mnt/board/pings.part /mnt/board/pings; $stay' >$W/b2.out 2>&1 &
  cd $W && STOP=$W/stop PEERS='10.9.0.1 10.9.0.2 10.5.0.1 10.5.0.2' $lan $seg --ip 10.9.0.3/24 -- sh -c '
    ip link add link lan0 name lan0.5 type vlan id 5 && ip addr add 10.5.0.3/24 dev lan0.5 && ip link set lan0.5 up
    $peers >host.pings.part; mv host.pings.part host.pings; $stay' >$W/host.out 2>&1 &
  i=0
  while [ \$i -lt 600 ] && ! { [ -s $W/b1/pings ] && [ -s $W/b2/pings ] && [ -s $W/host.pings ]; }; do
    sleep 1; i=\$((i + 1))
  done
  touch $W/stop $W/b1/stop $W/b2/stop
  wait"
check_eq "two boards and a LAN host: board 1 reaches the others" \
  "10.9.0.2 ok 10.9.0.3 ok 10.5.0.2 ok 10.5.0.3 ok" "$(cat "$W/b1/pings" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
check_eq "two boards and a LAN host: board 2 (vconfig, ifconfig) reaches the others" \
  "10.9.0.1 ok 10.9.0.3 ok 10.5.0.1 ok 10.5.0.3 ok" "$(cat "$W/b2/pings" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
check_eq "two boards and a LAN host: the LAN host reaches the boards" \
  "10.9.0.1 ok 10.9.0.2 ok 10.5.0.1 ok 10.5.0.2 ok" "$(cat "$W/host.pings" 2>/dev/null | tr '\n' ' ' | sed 's/ $//')"
check_contains "vconfig add on a board: eth0.5 is VLAN 5 on eth0" "eth0.5 | 5 | eth0" "$(tr -s ' ' <"$W/b2/vlans" 2>/dev/null)"
check_eq "vconfig rem on a board" gone "$(cat "$W/b2/rem" 2>/dev/null)"
for f in b1 b2 host; do [ -s "$W/$f.out" ] && diag "$f: $(cat "$W/$f.out")"; done
for b in b1 b2; do diag "$b: $(head -n1 "$W/$b/board.log" 2>&1) ... $(tail -n1 "$W/$b/board.log" 2>&1)"; done

# On the wire: every ICMP frame between 10.5.0.x carries tag 5, every one
# between 10.9.0.x none.
frames=$($lan --frames "$W/seg.pcap")
icmp() { printf '%s\n' "$frames" | grep " ipv4 $1" | grep -c ' icmp '; }
diag "segment: $(printf '%s\n' "$frames" | wc -l) frames"
check "VLAN 5 echo requests and replies on the segment ($(icmp '10\.5\.'))" test "$(icmp '10\.5\.')" -ge 12
check_eq "every VLAN 5 ICMP frame tagged 5" 0 \
  "$(printf '%s\n' "$frames" | grep ' ipv4 10\.5\.' | grep ' icmp ' | grep -vc ' vlan 5 ipv4 ')"
check "untagged echo requests and replies on the segment ($(icmp '10\.9\.'))" test "$(icmp '10\.9\.')" -ge 12
check_eq "no untagged ICMP frame tagged" 0 "$(printf '%s\n' "$frames" | grep ' ipv4 10\.9\.' | grep -c ' vlan ')"

check "the VM's own network has no VLAN of the boards" sh -c '! grep -q eth0 /proc/net/vlan/config 2>/dev/null'
