# Kernel test suite: logindns answering DNS queries on a real bridge.
#
# The device: bridge br0 (192.168.1.254/24) with VLAN 10 on br0.10
# (192.168.10.254/24).  Port e1 leads to the client (namespace n_e1:
# 192.168.1.10, and 192.168.10.10 on VLAN 10), port e2 to a DNS server
# (namespace n_e2: 192.168.1.1 and 192.168.10.1) that answers every A query
# with 6.6.6.6 and logs what reaches it.

ip link add br0 type bridge
ip link set br0 up
ip addr add 192.168.1.254/24 dev br0
ip link add link br0 name br0.10 type vlan id 10
ip link set br0.10 up
ip addr add 192.168.10.254/24 dev br0.10
for p in e1 e2; do
  ip netns add "n_$p"
  ip link add "$p" type veth peer name "x_$p"
  ip link set "x_$p" netns "n_$p"
  ip link set "$p" master br0 up
  ip -n "n_$p" link set lo up
  ip -n "n_$p" link set "x_$p" up
  ip -n "n_$p" link add link "x_$p" name "x_$p.10" type vlan id 10
  ip -n "n_$p" link set "x_$p.10" up
done
ip -n n_e1 addr add 192.168.1.10/24 dev x_e1
ip -n n_e1 addr add 192.168.10.10/24 dev x_e1.10
ip -n n_e2 addr add 192.168.1.1/24 dev x_e2
ip -n n_e2 addr add 192.168.10.1/24 dev x_e2.10
DNSLOG=/tmp/dns.log
: >$DNSLOG
ip netns exec n_e2 vmtool dnsserver 0.0.0.0 6.6.6.6 $DNSLOG &
server_pid=$!
sleep 1

L=/proc/net/logindns
D=login.hubcfg.lan
# q SERVER NAME TYPE [qr] [raw=HEX]: one query from the client.
q() { ip netns exec n_e1 vmtool dnsquery "$@"; }
# How many queries for NAME of TYPE reached the DNS server.
served() { grep -c "^query name=$1 type=$2 " $DNSLOG; }
write() { vmtool write "$1" "$2"; }

check "logindns loads at bridge level" kmod_load logindns init_type=1
for f in ip_address domain_name login_way is_in_bridge is_factory; do
  check_eq "$f file mode" "-rw-r--r--" "$(ls -l $L/$f | cut -c1-10)"
done
check_eq "ip_address read" "lan ip = 192.168.1.254" "$(cat $L/ip_address)"
check_eq "domain_name read" "domain name = $D" "$(cat $L/domain_name)"
check_eq "login_way read" "login way = 1" "$(cat $L/login_way)"
check_eq "is_in_bridge read" "init type is:1(0:IP_LEVEL  1:BRIDGE_LEVEL)" "$(cat $L/is_in_bridge)"
check_eq "is_factory read" "is_factory = 0" "$(cat $L/is_factory)"
check_contains "start counter printed" "s_flag == 1" "$(dmesg)"

check_eq "the DNS server answers other names" 6.6.6.6 "$(field answer "$(q 192.168.1.1 example.com 1)")"

r=$(q 192.168.1.1 $D 1)
diag "A $D: $r"
check_eq "A for the login domain: answered with the LAN address" 192.168.1.254 "$(field answer "$r")"
check_eq "answer TTL" 172800 "$(field ttl "$r")"
check_eq "answer from the queried server's address" 192.168.1.1 "$(field from "$r")"
check_eq "record counts" "1 1 0 0" "$(field qd "$r") $(field an "$r") $(field ns "$r") $(field ar "$r")"
check_eq "flags: response, recursion desired and available" 8180 "$(field flags "$r")"
check_eq "question returned unchanged" same "$(field question "$r")"
check_eq "IPv4 header checksum of the reply" ok "$(field ipcsum "$r")"
check_eq "UDP checksum of the reply" ok "$(field udpcsum "$r")"
check_eq "the query never reached the DNS server" 0 "$(served $D 1)"
check_contains "answer logged" "send DNS packet success!" "$(dmesg)"
check_contains "a DNS client resolves the login domain" "Address: 192.168.1.254" \
  "$(ip netns exec n_e1 nslookup -type=a $D 192.168.1.1 2>&1)"
r=$(ip netns exec n_e1 dig +tries=1 +time=2 @192.168.1.1 $D A 2>&1)
check_contains "dig: answer section" "$(printf '%s.\t172800\tIN\tA\t192.168.1.254' $D)" "$r"
check_contains "dig: question section" "$(printf ';%s.\t\tIN\tA' $D)" "$r"
check_contains "dig: no error, one answer" "status: NOERROR" "$(echo "$r" | grep HEADER)"
check_contains "dig: counts" "QUERY: 1, ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0" "$r"

r=$(q 192.168.1.1 LOGIN.hubcfg.lan 1)
check_eq "other letter case: left to the DNS server" 6.6.6.6 "$(field answer "$r")"
check_eq "other letter case reached the server" 1 "$(served LOGIN.hubcfg.lan 1)"

r=$(q 192.168.1.1 www.$D 1)
check_eq "www prefix: answered" 192.168.1.254 "$(field answer "$r")"
check_eq "www prefix: question keeps the label" "www.$D same" "$(field qname "$r") $(field question "$r")"
check_eq "www prefix: UDP checksum" ok "$(field udpcsum "$r")"
check_eq "www prefix: never reached the server" 0 "$(served www.$D 1)"

check_eq "AAAA for the login domain: no answer" noanswer "$(q 192.168.1.1 $D 28 wait=1000)"
check_eq "AAAA for the login domain: dropped" 0 "$(served $D 28)"
check_eq "AAAA for another name: left to the server" 1 \
  "$( q 192.168.1.1 example.com 28 >/dev/null; served example.com 28)"

check_eq "a response to port 53: not answered" noanswer "$(q 192.168.1.1 $D 1 qr wait=1000)"
check_eq "a response to port 53: passes to the server" 1 "$(grep -c "^query name=$D type=1 qr=1" $DNSLOG)"
# A question name without its closing zero byte.
check_eq "malformed query: not answered" noanswer \
  "$(q 192.168.1.1 $D 1 raw=123401000001000000000000056c6f67696e066875626366670361 wait=1000)"
check_eq "malformed query: passes to the server" 1 "$(grep -c '^malformed' $DNSLOG)"

check_eq "ip_address write" "ok 9" "$(write $L/ip_address '10.0.0.1
')"
check_eq "ip_address read back" "lan ip = 10.0.0.1" "$(cat $L/ip_address)"
check_eq "answers carry the new address" 10.0.0.1 "$(field answer "$(q 192.168.1.1 $D 1)")"
for bad in 300.1.1.1 10.0.0 garbage ""; do
  check_eq "ip_address '$bad' refused" EINVAL "$(write $L/ip_address "$bad")"
done
check_eq "refused addresses change nothing" "lan ip = 10.0.0.1" "$(cat $L/ip_address)"
echo 0.0.0.0 >$L/ip_address
check_eq "no LAN address: no answer" noanswer "$(q 192.168.1.1 $D 1 wait=1000)"
echo 192.168.1.254 >$L/ip_address

echo portal.example >$L/domain_name
check_eq "domain_name read back" "domain name = portal.example" "$(cat $L/domain_name)"
check_eq "new domain answered" 192.168.1.254 "$(field answer "$(q 192.168.1.1 portal.example 1)")"
check_eq "old domain left to the server" 6.6.6.6 "$(field answer "$(q 192.168.1.1 $D 1)")"
echo nodot >$L/domain_name
check_eq "domain without a dot: built-in default" "domain name = $D" "$(cat $L/domain_name)"
echo portal.example >$L/domain_name
echo "$(printf '%070d' 0).x" >$L/domain_name
check_eq "over-long domain: built-in default" "domain name = $D" "$(cat $L/domain_name)"
check_eq "empty domain write refused" EINVAL "$(write $L/domain_name ' ')"

echo 1 >$L/is_factory
check_eq "is_factory read back" "is_factory = 1" "$(cat $L/is_factory)"
check_contains "is_factory write printed" "[proc_is_factory_write(" "$(dmesg | tail -n 1)"
r=$(q 192.168.1.1 example.com 1)
check_eq "factory: any name answered with the LAN address" 192.168.1.254 "$(field answer "$r")"
check_eq "factory: UDP checksum" ok "$(field udpcsum "$r")"
check_eq "factory: AAAA not answered" noanswer "$(q 192.168.1.1 other.example 28 wait=1000)"
echo 0 >$L/is_factory
check_eq "factory off: other names go to the server" 6.6.6.6 "$(field answer "$(q 192.168.1.1 example.com 1)")"

n=$(served $D 1)
r=$(q 192.168.10.1 $D 1)
diag "VLAN 10: $r"
check_eq "VLAN-tagged query answered" 192.168.1.254 "$(field answer "$r")"
check_eq "VLAN-tagged query: answer from the queried address" 192.168.10.1 "$(field from "$r")"
check_eq "VLAN-tagged query: checksums" "ok ok" "$(field ipcsum "$r") $(field udpcsum "$r")"
check_eq "VLAN-tagged query: never reached the server" "$n" "$(served $D 1)"

echo 0 >$L/login_way
check_eq "login_way 0: the responder is off" 6.6.6.6 "$(field answer "$(q 192.168.1.1 $D 1)")"
echo 1 >$L/login_way
check_eq "login_way 1: on again" 192.168.1.254 "$(field answer "$(q 192.168.1.1 $D 1)")"
check_eq "login_way 2 refused" EINVAL "$(write $L/login_way 2)"
check_eq "is_in_bridge is not writable" EIO "$(write $L/is_in_bridge 1)"
check_eq "over-long write refused" EINVAL "$(write $L/is_factory "$(printf '%0200d' 1)")"

check "logindns unloads" rmmod logindns
check "unload removes /proc/net/logindns" test ! -e $L
check_eq "unloaded: the server answers" 6.6.6.6 "$(field answer "$(q 192.168.1.1 $D 1)")"

check "logindns loads at IP level" kmod_load logindns init_type=0
check_eq "is_in_bridge at IP level" "init type is:0(0:IP_LEVEL  1:BRIDGE_LEVEL)" "$(cat $L/is_in_bridge)"
check_contains "IP level start printed" "start catch the packet!" "$(dmesg)"
r=$(q 192.168.1.254 $D 1)
check_eq "IP level: query to the device answered" "192.168.1.254 192.168.1.254 ok" \
  "$(field answer "$r") $(field from "$r") $(field udpcsum "$r")"
check_eq "IP level: bridged queries are not seen" 6.6.6.6 "$(field answer "$(q 192.168.1.1 $D 1)")"
rmmod logindns

check "logindns loads with another init type" kmod_load logindns init_type=7
check_eq "is_in_bridge with another init type" "init type is:x(0:IP_LEVEL  1:BRIDGE_LEVEL)" "$(cat $L/is_in_bridge)"
check_eq "another init type: no hook" 6.6.6.6 "$(field answer "$(q 192.168.1.1 $D 1)")"
rmmod logindns

check "login_way=0 makes the load fail" sh -c '! insmod /modules/logindns.ko login_way=0'
check_contains "failed load printed" "init dns module failed!" "$(dmesg | tail -n 3)"
check "failed load leaves no proc entry" test ! -e $L

i=0
while [ $i -lt 3 ]; do
  kmod_load logindns init_type=1 && echo 1 >$L/is_factory && rmmod logindns || break
  i=$((i + 1))
done
check_eq "three load/unload cycles" 3 $i
check "no proc entry left after the cycles" test ! -e $L
kill $server_pid
