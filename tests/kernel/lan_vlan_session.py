#!/usr/bin/env python3
"""Board side of the kernel VM suite lan_vlan (tests/kernel/lan_vlan.sh): the
management VLAN of the LAN set through opcall on a kernel with 802.1Q, kept
over a reboot, and turned off again. Steps meet the suite through files in the
state directory, with the helpers of tests/lan/lan_session.py."""
import os
import sys

sys.path.insert(0, os.path.join(os.environ["HUB_SOURCE"], "tests", "lan"))
from lan_session import (STATE, addrs, check, finish, get_lan, ip, mark, serving,  # noqa: E402
                         set_lan, sh, wait, wait_host)

# The emulated CPU runs the ASan build slowly: long waits, never reached when it works.
SLOW = 300


def vlan_config():
    return " ".join(sh("cat /proc/net/vlan/config").split())


def firmware_starts():
    return open(os.path.join(STATE, "board.log")).read().count("firmware started")


def main():
    check(wait(serving, SLOW, 1), "hubcfgd serves")
    check(wait(lambda: os.path.exists("/sys/class/net/br0/brif/eth0"), SLOW, 1), "eth0 is a port of br0")
    rec = get_lan()
    if not check(rec is not None, "GetLan"):
        finish()
    rec.update(ip=ip("192.168.50.2"), mask=ip("255.255.255.0"), lanType=0, gateway=ip("192.168.50.1"),
               dns1=ip("192.168.50.1"), dns2=ip("0.0.0.0"), smartType=0, smartEnable=0, vlanEnable=1, vlan=20)
    check(set_lan(rec) == 0, "SetLan static with management VLAN 20")
    check(wait(lambda: "192.168.50.2/24" in addrs("br0.20"), 60, 1), "br0.20 has 192.168.50.2/24: %s" % addrs("br0.20"))
    check(addrs("br0") == [], "br0 has no address of its own: %s" % addrs("br0"))
    check("br0.20 | 20 | br0" in vlan_config(), "br0.20 is VLAN 20 on br0: " + vlan_config())
    mark("vlan-up")
    wait_host("vlan-up", SLOW)

    # Kept over a reboot: the record and the VLAN interface with the address.
    boots = firmware_starts()
    sh("board-reboot")
    check(wait(lambda: firmware_starts() > boots, SLOW, 1), "firmware started again")
    check(wait(serving, SLOW, 1), "hubcfgd serves after the reboot")
    after = get_lan()
    check(after is not None and after["vlanEnable"] == 1 and after["vlan"] == 20, "VLAN kept in the record")
    check(wait(lambda: "192.168.50.2/24" in addrs("br0.20"), SLOW, 1),
          "br0.20 has the address after the reboot: %s" % addrs("br0.20"))
    mark("rebooted")
    wait_host("rebooted", SLOW)

    # Off: the VLAN interface goes, the address is back on br0.
    rec = get_lan()
    rec.update(vlanEnable=0)
    check(set_lan(rec) == 0, "SetLan VLAN off")
    check(wait(lambda: not os.path.exists("/sys/class/net/br0.20"), 60, 1), "br0.20 removed")
    check(wait(lambda: "192.168.50.2/24" in addrs("br0"), 60, 1), "br0 has the address again: %s" % addrs("br0"))
    check("br0.20" not in vlan_config(), "no VLAN left: " + vlan_config())
    mark("vlan-off")
    wait_host("vlan-off", SLOW)
    finish()


if __name__ == "__main__":
    main()
