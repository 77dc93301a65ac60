#!/usr/bin/env python3
"""Board side of the smart DHCP test with hubcfgd as firmware in its factory
settings (smart DHCP on, address by DHCP); the host side is
smart_daemon_lan_test.sh. Steps meet through files in the board's state
directory as in server_session.py."""
import os
import re
import struct
import subprocess
import time

import server_session as s


def br0_addr():
    out = subprocess.run(["ip", "-4", "addr", "show", "dev", "br0"], capture_output=True, text=True).stdout
    m = re.search(r"inet (\d+\.\d+\.\d+\.\d+)/", out)
    return m.group(1) if m else None


def client_running():
    return "/sbin/udhcpc" in subprocess.run(["ps"], capture_output=True, text=True).stdout


def console():
    return s.read(os.path.join(s.STATE, "console.log"))


def main():
    res, lan = s.opcall("ucl_opfun_GetLan")
    s.check(res == 0 and len(lan) == 128 and struct.unpack("<II", lan[120:128]) == (1, 1),
            "factory LAN: smart DHCP on, address by DHCP")

    # Nobody else serves: the device serves from its default address.
    s.check(s.wait(lambda: s.server_pid() is not None, 30), "the device serves")
    s.check(s.wait(client_running, 10), "the smart DHCP client runs")
    conf = s.read("/tmp/udhcpd.conf")
    s.check("start\t192.168.0.100\nend\t192.168.0.199\n" in conf and "interface\tbr0\n" in conf,
            "pool from the LAN address: %r" % conf)
    s.check("smart dhcps starts dhcp server." in console(), "console tells the server start")
    s.mark("serving")

    # Another server answers: the client takes its lease, the device stops serving.
    s.wait_host("other-server")
    s.check(s.wait(lambda: os.path.exists("/tmp/smart_dhcps.ret"), 40), "the client found the other server")
    s.check(s.wait(lambda: s.server_pid() is None and not os.path.exists("/tmp/udhcpd.pid"), 15),
            "the device stopped serving")
    s.check(s.wait(lambda: (br0_addr() or "").startswith("192.168.0.2") or br0_addr() == "192.168.0.30", 15),
            "the bridge has the other server's lease: %s" % br0_addr())
    s.check("smart dhcps stops dhcp server." in console(), "console tells the server stop")
    res, pair = s.opcall("ucl_opfun_GetLanIpMask")
    s.check(res == 0 and pair[:4] == s.ip(br0_addr() or "0.0.0.0"), "the address in use is the lease")
    res, out = s.opcall("opDhcps_getLeaseList")
    s.check(res == 0 and struct.unpack("<i", out[:4])[0] == -1, "no lease list without a server")
    s.mark("stopped")
    s.wait_host("done")

    # Smart DHCP off through the LAN settings: the client stops, and so it stays after a reboot.
    res, lan = s.opcall("ucl_opfun_GetLan")
    lan = bytearray(lan)
    lan[120:128] = struct.pack("<II", 0, 0)
    lan[0:8] = s.ip("192.168.0.254") + s.ip("255.255.255.0")
    s.check(s.result_of(s.opcall("ucl_opfun_SetLan", bytes(lan))) == 0, "SetLan smart DHCP off")
    s.check(s.wait(lambda: not client_running() and not os.path.exists("/tmp/smart_dhcps.ret"), 10),
            "smart DHCP off stops the client")
    boots = s.read(os.path.join(s.STATE, "board.log")).count("firmware started")
    subprocess.run(["board-reboot"], check=False)
    s.check(s.wait(lambda: s.read(os.path.join(s.STATE, "board.log")).count("firmware started") > boots, 60),
            "rebooted")
    s.check(s.wait(lambda: s.opcall("ucl_opfun_GetLan")[0] == 0, 60), "daemon serves after the reboot")
    res, lan = s.opcall("ucl_opfun_GetLan")
    s.check(struct.unpack("<II", lan[120:128]) == (0, 0), "smart DHCP stays off after the reboot")
    time.sleep(2)  # several rounds of the thread
    s.check(not client_running() and s.server_pid() is None, "nothing probes or serves with smart DHCP off")
    s.finish()


if __name__ == "__main__":
    try:
        main()
    except SystemExit:
        raise
    except Exception as e:
        s.finish("session error: %r" % e)
