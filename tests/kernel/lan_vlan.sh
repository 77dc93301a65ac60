# Kernel VM suite in board mode: the LAN's management VLAN on Debian's kernel
# (802.1Q). hubcfgd is the board's firmware on a LAN segment; the board side
# (lan_vlan_session.py) sets a static address with VLAN 20 through opcall,
# reboots, and turns the VLAN off; here LAN hosts ping the board tagged and
# untagged, and a capture shows on which VLAN the board answers.
sb="$KVM_SRC/board/sandbox --build $HUB_BUILD"
lan="$KVM_SRC/board/lan --build $HUB_BUILD"
W=/tmp/lan_vlan
seg=vmvlan-$$
state=$W/state
rm -rf "$W"; mkdir -p "$state"

BOARD_SHELL_WAIT=300 $sb --lan "$seg" --state "$state" --boot /usr/sbin/hubcfgd \
  -- board-shell python3 "$KVM_SRC/tests/kernel/lan_vlan_session.py" >"$W/session.out" 2>&1 &
board=$!

# wait_board STEP: until the board side is at STEP (or failed, or ended).
wait_board() {
  _i=0
  while [ $_i -lt 600 ]; do
    [ -e "$state/board-$1" ] && return 0
    [ -e "$state/board-failed" ] && break
    kill -0 $board 2>/dev/null || break
    sleep 1; _i=$((_i + 1))
  done
  not_ok "board side reaches step $1"
  return 1
}
# Pings from LAN hosts: on VLAN 20 (lan0.20), and untagged (lan0).
tagged() {
  $lan "$seg" -- sh -c 'ip link add link lan0 name lan0.20 type vlan id 20 && ip link set lan0.20 up &&
    ip addr add 192.168.50.1/24 dev lan0.20 && busybox ping -c 2 -W 5 192.168.50.2' >/dev/null 2>&1
}
untagged() { $lan "$seg" --ip 192.168.50.1/24 -- busybox ping -c 2 -W 5 192.168.50.2 >/dev/null 2>&1; }

if wait_board vlan-up; then
  # Both pings under a capture: the board answers on VLAN 20 only.
  $lan "$seg" --capture "$W/vlan.pcap" -- sh -c "
    $lan $seg -- sh -c 'ip link add link lan0 name lan0.20 type vlan id 20 && ip link set lan0.20 up &&
      ip addr add 192.168.50.1/24 dev lan0.20 && busybox ping -c 2 -W 5 192.168.50.2' >/dev/null 2>&1
    echo tagged=\$? >$W/pings
    $lan $seg --ip 192.168.50.1/24 -- busybox ping -c 2 -W 5 192.168.50.2 >/dev/null 2>&1
    echo untagged=\$? >>$W/pings"
  pings=$(tr '\n' ' ' <"$W/pings")
  check_contains "VLAN on: a host on VLAN 20 reaches the board" "tagged=0" "$pings"
  check_contains "VLAN on: an untagged host does not" "untagged=1" "$pings"
  replies=$($lan --frames "$W/vlan.pcap" | grep ' ipv4 192\.168\.50\.2 192\.168\.50\.1 icmp ')
  check "VLAN on: the board's echo replies on the segment" test -n "$replies"
  check_eq "VLAN on: every echo reply of the board tagged 20" "" "$(printf '%s\n' "$replies" | grep -v ' vlan 20 ipv4 ')"
  touch "$state/host-vlan-up"
fi
if wait_board rebooted; then
  check "VLAN kept over a reboot: a host on VLAN 20 reaches the board" tagged
  touch "$state/host-rebooted"
fi
if wait_board vlan-off; then
  check "VLAN off: an untagged host reaches the board" untagged
  touch "$state/host-vlan-off"
fi
wait $board
diag "board: $(grep -E 'boot [0-9]|firmware started|reboot' "$state/board.log" | tr '\n' ';')"
check "board side of the management VLAN passed" test -e "$state/board-passed"
[ -e "$state/board-passed" ] || { diag "$(cat "$W/session.out")"; diag "$(tail -n 30 "$state/console.log")"; }
