# Kernel test suite: brarpguard and brstormguard on a real bridge.
#
# br0 has wired ports e1 e2 e3 and wireless ports ra0 rai0, each a veth whose
# far end x_<port> lives in network namespace n_<port> and stands for a host.
# vmtool sends frames from one host and counts them at the others.

ip link add br0 type bridge
ip link set br0 up
for p in e1 e2 e3 ra0 rai0; do
  ip netns add "n_$p"
  ip link add "$p" type veth peer name "x_$p"
  ip link set "x_$p" netns "n_$p"
  ip -n "n_$p" link set "x_$p" up
  ip link set "$p" master br0 up
done
sleep 1

host() { echo "n_$1:x_$1"; }
# The hosts of every port but $1, comma-separated.
others() {
  _o=
  for _p in e1 e2 e3 ra0 rai0; do
    [ "$_p" = "$1" ] || _o="$_o${_o:+,}$(host "$_p")"
  done
  echo "$_o"
}
# sent FROM TO FRAME: 1 when one FRAME sent by the host on port FROM reaches TO.
sent() { field "$(host "$2")" "$(vmtool frames "$(host "$1")" 1 "$3" "$(host "$2")")"; }
# IPv4 key of the ARP filter: the address bytes read as a little-endian word.
key() {
  set -- $(echo "$1" | tr . ' ')
  echo $(( ($4 << 24) | ($3 << 16) | ($2 << 8) | $1 ))
}
# arp_frame SENDER_MAC SENDER_IP [VLAN_ID]: a broadcast ARP request.
arp_frame() {
  _mac=$(echo "$1" | tr -d :)
  _ip=$(printf '%02x' $(echo "$2" | tr . ' '))
  _vlan=
  [ -n "${3:-}" ] && _vlan="8100$(printf '%04x' "$3")"
  echo "ffffffffffff${_mac}${_vlan}08060001080006040001${_mac}${_ip}000000000000c0a80063"
}
zeros() { printf "%0$(( $1 * 2 ))d" 0; }
write() { vmtool write "$1" "$2"; }

# ---------------------------------------------------------------- brarpguard
A=/proc/arp_security/arpfilter
check "brarpguard loads" kmod_load brarpguard
check "brstormguard loads beside it" kmod_load brstormguard
check_eq "arpfilter file mode" "-rw-r--r--" "$(ls -l $A | cut -c1-10)"
check_eq "arpfilter initial listing" "$(printf 'arp filter enable =0\nMAC\t\tip')" "$(cat $A)"
check_eq "load banner" 1 "$(klog_count 'arpfilter init')"

good_mac=00:11:22:33:44:55 good_ip=192.168.0.1
listed=$(arp_frame $good_mac $good_ip)
forged_mac=$(arp_frame 00:11:22:33:44:66 $good_ip)
forged_ip=$(arp_frame $good_mac 192.168.0.2)
not_arp="ffffffffffff00112233446608004500001c000000004011000000000000000000000000000000000000"

check_eq "filter off: forged ARP passes" 1 "$(sent e1 e2 "$forged_mac")"
check_eq "enable line accepted" "ok 30" "$(write $A 'ff:ff:ff:ff:ff:ff 4294967295 1')"
check_contains "listing shows the filter on" "arp filter enable =1" "$(cat $A)"
check_eq "empty list: ARP from a wired port dropped" 0 "$(sent e1 e2 "$listed")"
check_eq "empty list: ARP entering on ra0 passes" 1 "$(sent ra0 e2 "$forged_mac")"
check_eq "empty list: ARP entering on rai0 passes" 1 "$(sent rai0 e3 "$forged_ip")"
check_eq "empty list: non-ARP frames pass" 1 "$(sent e1 e2 "$not_arp")"

echo "$good_mac $(key $good_ip) 1" >$A
check_eq "192.168.0.1 is key 16820416" 16820416 "$(key $good_ip)"
check_contains "pair listed with its key in hex" "$(printf '00:11:22:33:44:55\t 100a8c0')" "$(cat $A)"
check_eq "listed pair passes" 1 "$(sent e1 e2 "$listed")"
check_eq "listed pair reaches every other port" \
  "$(host e2)=1 $(host e3)=1 $(host ra0)=1 $(host rai0)=1" \
  "$(vmtool frames "$(host e1)" 1 "$listed" "$(others e1)" | sed 's/ sent_ms=.*//')"
check_eq "forged MAC dropped" 0 "$(sent e1 e2 "$forged_mac")"
check_eq "forged address dropped" 0 "$(sent e1 e2 "$forged_ip")"
check_eq "VLAN-tagged listed pair passes" 1 "$(sent e1 e2 "$(arp_frame $good_mac $good_ip 10)")"
check_eq "VLAN-tagged forged pair dropped" 0 "$(sent e1 e2 "$(arp_frame $good_mac 192.168.0.2 10)")"

n=$(klog_count "dffilter add node: 00:11:22:33:44:55")
echo "$good_mac $(key $good_ip) 1" >$A
check_eq "adding a listed pair again prints nothing" "$n" "$(klog_count 'dffilter add node: 00:11:22:33:44:55')"
check_eq "adding a listed pair again keeps one entry" 3 "$(wc -l <$A)"

i=1
while [ $i -le 50 ]; do
  echo "02:00:00:00:00:$(printf %02x $i) $i 1" >$A
  i=$((i + 1))
done
check_eq "51 pairs added: 50 listed" 52 "$(wc -l <$A)"
check_eq "newest pair listed first" "$(printf '02:00:00:00:00:32\t 32')" "$(sed -n 3p $A)"
check_eq "oldest pair evicted from the listing" 0 "$(grep -c 00:11:22:33:44:55 $A)"
check_eq "oldest pair evicted: its ARP is dropped" 0 "$(sent e1 e2 "$listed")"
check_eq "newest pair passes" 1 "$(sent e1 e2 "$(arp_frame 02:00:00:00:00:32 50.0.0.0)")"

echo "02:00:00:00:00:32 50 0 1" >$A
check_eq "removed pair leaves the listing" 0 "$(grep -c 02:00:00:00:00:32 $A)"
check_eq "removed pair is dropped" 0 "$(sent e1 e2 "$(arp_frame 02:00:00:00:00:32 50.0.0.0)")"
check_contains "removal printed" "maclimit remove node: 02:00:00:00:00:32, ip= 32" "$(dmesg)"

n=$(klog_count "maclimit remove node")
check_eq "remove-all line accepted" "ok 30" "$(write $A 'ff:ff:ff:ff:ff:ff 4294967295 2')"
check_eq "remove all prints one line per pair" 49 $(( $(klog_count 'maclimit remove node') - n ))
check_eq "remove all empties the listing, keeps the switch" \
  "$(printf 'arp filter enable =1\nMAC\t\tip')" "$(cat $A)"

check_eq "40-byte line refused" ENOSPC "$(write $A '11:22:33:44:55:66 1234567890 1 ........')"
check_contains "usage printed" "please write like:xx-xx-xx-xx-xx-xx xxx xxx" "$(dmesg | tail -n 3)"
check_eq "36-byte line accepted" "ok 36" "$(write $A '02:00:00:00:00:01 1 1               ')"
check_eq "malformed line refused" EINVAL "$(write $A 'hello world')"
check_eq "line without a code refused" EINVAL "$(write $A '02:00:00:00:00:02 2')"
check_eq "refused lines change nothing" 3 "$(wc -l <$A)"

echo "ff:ff:ff:ff:ff:ff 4294967295 0" >$A
check_eq "filter off again: forged ARP passes" 1 "$(sent e1 e2 "$forged_mac")"
echo "ff:ff:ff:ff:ff:ff 4294967295 1" >$A
check "brarpguard unloads" rmmod brarpguard
check "unload removes /proc/arp_security" test ! -e /proc/arp_security
check_eq "unloaded: forged ARP passes" 1 "$(sent e1 e2 "$forged_mac")"
check_contains "unload printed" "arp_filter: stoped." "$(dmesg)"
i=0
while [ $i -lt 3 ]; do
  kmod_load brarpguard && echo "02:00:00:00:00:0$i $i 1" >$A && rmmod brarpguard || break
  i=$((i + 1))
done
check_eq "three load/unload cycles" 3 $i
check "no proc entry left after the cycles" test ! -e /proc/arp_security

# -------------------------------------------------------------- brstormguard
S=/proc/strom_security/stromcontrol
check_eq "stromcontrol file mode" "-rw-r--r--" "$(ls -l $S | cut -c1-10)"
check_eq "stromcontrol initial read" "$(printf 'MAC\t\t\rate\nff:ff:ff:ff:ff:ff\t 0kBps')" "$(cat $S)"

# Broadcast frames of 114 bytes on the wire: 100 bytes at the hook.
bcast="ffffffffffff02000000aa0188b5$(zeros 92)"
ucast="020000009999020000000a0188b5$(zeros 92)"
# burst FROM FRAME: sends 100 frames from port FROM, prints the per-port counts.
burst() { vmtool frames "$(host "$1")" 100 "$2" "$(others "$1")"; }
# Counts at all receivers, or the one count when they are all equal.
same() {
  _r=$1 _first=
  for _p in e1 e2 e3 ra0 rai0; do
    _v=$(field "$(host "$_p")" "$_r")
    [ -n "$_v" ] || continue
    if [ -z "$_first" ]; then _first=$_v; elif [ "$_v" != "$_first" ]; then echo "unequal: $_r"; return; fi
  done
  echo "$_first"
}

echo "ff:ff:ff:ff:ff:ff  1" >$S
check_eq "rate read back" "$(printf 'MAC\t\t\rate\nff:ff:ff:ff:ff:ff\t 1kBps')" "$(cat $S)"
check_eq "N = 0: no frame dropped at 1 kB/s" 100 "$(same "$(burst e1 "$bcast")")"

check_eq "copies line accepted" "ok 20" "$(write $S '11:12:13:ff:ff:ff 4
')"
sleep 2.2
r=$(burst e1 "$bcast")
diag "N = 4, 1 kB/s, full bucket: $r"
check_range "N = 4 (one copy charged per flooded frame): burst cut off after 2048 bytes" 20 21 "$(same "$r")"
sleep 0.5
r=$(burst e1 "$bcast")
diag "a moment later: $r"
check_range "credit comes back with time" 1 20 "$(same "$r")"

echo "11:12:13:ff:ff:ff 1" >$S
sleep 2.2
r=$(burst e1 "$bcast")
diag "N = 1, 1 kB/s, full bucket: $r"
check_range "N = 1 (every copy charged): four copies per frame use the bucket" 5 6 "$(same "$r")"

check_eq "frames entering on rai0 are never charged" 100 "$(same "$(burst rai0 "$bcast")")"
check_eq "unicast frames are not charged" 100 "$(same "$(burst e1 "$ucast")")"
echo "ff:ff:ff:ff:ff:ff  0" >$S
check_eq "rate 0: no limit" 100 "$(same "$(burst e1 "$bcast")")"

check_eq "write for a unicast MAC accepted" "ok 20" "$(write $S '00:11:22:33:44:55 7
')"
check_contains "unicast write prints the parse line" \
  "parse the content:00:11:22:33:44:55, downrate= 7kBps" "$(dmesg | tail -n 2)"
check_contains "unicast write changes nothing" "	 0kBps" "$(cat $S)"
echo "ff:ff:ff:ff:ff:ff  32" >$S
check_contains "rate 32 read back" "	 32kBps" "$(cat $S)"
check_eq "37-byte line refused" ENOSPC "$(write $S 'ff:ff:ff:ff:ff:ff 64                  ')"
check_contains "usage printed" "please write like:xx:xx:xx:xx:xx:xx xxx" "$(dmesg | tail -n 2)"
check_eq "negative rate refused" EINVAL "$(write $S 'ff:ff:ff:ff:ff:ff -5')"
check_eq "line without a number refused" EINVAL "$(write $S 'ff:ff:ff:ff:ff:ff')"
check_contains "refused lines change nothing" "	 32kBps" "$(cat $S)"

check "brstormguard unloads" rmmod brstormguard
check "unload removes /proc/strom_security" test ! -e /proc/strom_security
check_contains "unload printed" "strom_control: stoped." "$(dmesg)"
i=0
while [ $i -lt 3 ]; do
  kmod_load brstormguard && echo "ff:ff:ff:ff:ff:ff  $i" >$S && rmmod brstormguard || break
  i=$((i + 1))
done
check_eq "three load/unload cycles" 3 $i
check "no proc entry left after the cycles" test ! -e /proc/strom_security
check_eq "no bridge module of ours left loaded" 0 "$(lsmod | grep -c -E '^(brarpguard|brstormguard) ')"

# ------------------------------------------ the daemon's filter operations
# hubcfgd's bridge filter code, run in process by brfdrive (one step per line
# on its stdin, one answer line each), loads both modules as in fit mode from
# /lib/modules/RELEASE and drives them through their control files.
mkdir -p "/lib/modules/$(uname -r)"
cp /modules/brarpguard.ko /modules/brstormguard.ko "/lib/modules/$(uname -r)/"
mkfifo /tmp/brf.in /tmp/brf.out
ASAN_OPTIONS=detect_leaks=0 brfdrive </tmp/brf.in >/tmp/brf.out 2>/tmp/brf.err &
drv=$!
exec 7>/tmp/brf.in 8</tmp/brf.out
step() { echo "$*" >&7; read -r _r <&8; echo "$_r"; }

check_eq "operations registered in fit mode" rc=0 "$(step fit)"
check_eq "both modules loaded by the operations' code" 2 "$(lsmod | grep -c -E '^(brarpguard|brstormguard) ')"
check_eq "ARP filter switched on" rc=0 "$(step af_setGlobal 1)"
check_eq "pair added" "rc=0 out=0" "$(step af_addItem $good_mac $good_ip)"
check_eq "the module took the switch and the pair" \
  "$(printf 'arp filter enable =1\nMAC\t\tip\n00:11:22:33:44:55\t 100a8c0')" "$(cat $A)"
check_eq "listed pair passes" 1 "$(sent e1 e2 "$listed")"
check_eq "forged ARP dropped after the operation set the filter" 0 "$(sent e1 e2 "$forged_mac")"
check_eq "forged address dropped" 0 "$(sent e1 e2 "$forged_ip")"
check_eq "the switch pair refused as an entry" rc=-1 "$(step af_addItem ff:ff:ff:ff:ff:ff 255.255.255.255)"
check_contains "the filter stays on" "arp filter enable =1" "$(cat $A)"
check_eq "set-all replaces the list" rc=0 \
  "$(step setArpDefendCfg 1 1 02:00:00:00:00:07 192.168.0.7 $good_mac 192.168.0.2)"
check_eq "the module's list after set-all" \
  "$(printf 'arp filter enable =1\nMAC\t\tip\n00:11:22:33:44:55\t 200a8c0\n02:00:00:00:00:07\t 700a8c0')" "$(cat $A)"
check_eq "the new pair passes" 1 "$(sent e1 e2 "$forged_ip")"
check_eq "the replaced pair is dropped" 0 "$(sent e1 e2 "$listed")"
check_eq "pair deleted" rc=0 "$(step af_delItem $good_mac 192.168.0.2)"
check_eq "deleted pair dropped" 0 "$(sent e1 e2 "$forged_ip")"
check_eq "ARP filter switched off" rc=0 "$(step af_setGlobal 0)"
check_eq "filter off: forged ARP passes" 1 "$(sent e1 e2 "$forged_mac")"
check_eq "storm control on at 32 kB/s" rc=0 "$(step setStromCfg 1 32)"
check_contains "the module took the rate" "$(printf '\t 32kBps')" "$(cat $S)"
check_eq "a rate the module would refuse" rc=-1 "$(step setStromCfg 1 2147483648)"
check_contains "the rate stays" "$(printf '\t 32kBps')" "$(cat $S)"
check_eq "storm control off" rc=0 "$(step setStromCfg 0 32)"
check_contains "the module has no limit" "$(printf '\t 0kBps')" "$(cat $S)"
exec 7>&-
wait $drv
check_eq "the driver ended cleanly" 0 $?
check_eq "no sanitizer report" 0 "$(grep -c -E 'runtime error|AddressSanitizer' /tmp/brf.err)"
exec 8<&-
rmmod brarpguard && rmmod brstormguard
