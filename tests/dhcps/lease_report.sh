#!/bin/sh
# Event script of the test's DHCP clients on LAN hosts: prints the lease.
[ "$1" = bound ] && echo "bound ip=$ip server=$serverid router=${router:-} subnet=$subnet dns=${dns:-} lease=$lease"
exit 0
