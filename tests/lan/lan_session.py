#!/usr/bin/env python3
"""Board side of the LAN board tests (run by board-shell with hubcfgd as the
firmware; the host sides are lan_static_test.sh and lan_dynamic_test.sh).
Steps meet the host through files in the board's state directory: the board
writes "board-STEP" (with a line of data) when it is ready, the host
"host-STEP" when its LAN hosts are done; failures go to "board-failed".
Usage: lan_session.py static|dynamic"""
import ipaddress
import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_opcall import opcall  # noqa: E402

STATE = os.environ.get("BOARD_STATE", "/mnt/board")
CONSOLE = os.path.join(STATE, "console.log")
failures = []

# LAN_CFG: 128 bytes.
FMT = "<4s4sII4s4s64s6s2s4s4s4sIIIII"
FIELDS = ("ip mask lanType fallback fallbackIp fallbackMask domain mac pad gateway dns1 dns2 "
          "vlanEnable vlan trunk smartType smartEnable").split()
assert struct.calcsize(FMT) == 128


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return cond


def mark(step, data=""):
    with open(os.path.join(STATE, "board-" + step), "w") as f:
        f.write(data)


def wait_host(step, seconds=120):
    path = os.path.join(STATE, "host-" + step)
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path):
            return open(path).read()
        time.sleep(0.1)
    finish("host step %s did not come" % step)


def finish(error=None):
    if error:
        failures.append(error)
    with open(os.path.join(STATE, "board-failed" if failures else "board-passed"), "w") as f:
        f.write("\n".join(failures) + "\n")
    print("\n".join(failures) if failures else "board side passed", flush=True)
    sys.exit(1 if failures else 0)


def ip(text):
    return ipaddress.IPv4Address(text).packed


def get_lan():
    res, out = opcall("ucl_opfun_GetLan")
    if res != 0 or len(out) != 128:
        return None
    return dict(zip(FIELDS, struct.unpack(FMT, out)))


def pack(rec):
    return struct.pack(FMT, *(rec[k] for k in FIELDS))


def set_lan(rec):
    res, out = opcall("ucl_opfun_SetLan", pack(rec))
    return struct.unpack("<I", out[:4])[0] if res == 0 and len(out) == 4 else ("failed", res)


def in_use():
    res, out = opcall("ucl_opfun_GetLanIpMask")
    if res != 0 or len(out) != 8:
        return None
    return str(ipaddress.IPv4Address(out[:4])), str(ipaddress.IPv4Address(out[4:]))


def sh(cmd):
    return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout


def addrs(ifname):
    return re.findall(r"inet (\S+)", sh("ip -4 addr show dev %s 2>/dev/null" % ifname))


def wait(cond, seconds, step=0.2):
    end = time.time() + seconds
    while time.time() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


def console_from(offset):
    with open(CONSOLE, errors="replace") as f:
        f.seek(offset)
        return f.read()


def console_size():
    return os.path.getsize(CONSOLE) if os.path.exists(CONSOLE) else 0


def serving():
    return get_lan() is not None


def reboot():
    boots = open(os.path.join(STATE, "board.log")).read().count("firmware started")
    subprocess.run(["board-reboot"], check=True)
    wait(lambda: open(os.path.join(STATE, "board.log")).read().count("firmware started") > boots, 60)
    return check(wait(serving, 60), "hubcfgd serves again after the reboot")


def static_session():
    check(wait(serving, 60), "hubcfgd serves")
    check(wait(lambda: os.path.exists("/sys/class/net/br0/brif/eth0"), 30), "eth0 is a port of br0")
    rec = get_lan()
    rec.update(ip=ip("192.168.50.2"), mask=ip("255.255.255.0"), lanType=0, gateway=ip("192.168.50.1"),
               dns1=ip("192.168.50.1"), dns2=ip("0.0.0.0"), smartType=0, smartEnable=0, vlanEnable=0, vlan=0)
    check(set_lan(rec) == 0, "SetLan static")
    check(wait(lambda: "192.168.50.2/24" in addrs("br0"), 10), "br0 has 192.168.50.2/24: %s" % addrs("br0"))
    check("default via 192.168.50.1 dev br0" in sh("ip route"), "default route: " + sh("ip route"))
    check(sh("cat /tmp/resolv.conf") == "nameserver 192.168.50.1\n", "resolver file")
    check(in_use() == ("192.168.50.2", "255.255.255.0"), "address in use: %s" % (in_use(),))
    stored = get_lan()
    mark("static-set")
    wait_host("pinged")

    # The log engine takes the LAN address in use: the export header, and the
    # remote record sent to a syslog server on a LAN host.
    res, out = opcall("ucl_opfun_GetSyslogData")
    check(res == 0 and b"# L = 192.168.50.2 : M = 255.255.255.0\r\n" in out, "export header: %r" % out[:400])
    server = (192 << 24) | (168 << 16) | (50 << 8) | 3
    cfg = bytes([1, 1, 0, 1]) + struct.pack("<I", 0) + bytes([255, 7, 255, 3]) + \
        struct.pack("<IHBBB", server, 514, 1, 255, 6) + bytes(15)
    res, _ = opcall("ucl_opfun_SetSyslogCfg", cfg)
    check(res == 0, "SetSyslogCfg: %s" % res)
    rec = dict(stored)
    rec.update(dns2=ip("192.168.50.4"))
    check(set_lan(rec) == 0, "SetLan second DNS server")
    rx = os.path.join(STATE, "syslog.rx")
    got = wait(lambda: open(rx).read() if os.path.exists(rx) and "LAN IP and mask changed" in open(rx).read() else "", 15)
    check(" 192.168.50.2 " in got and "LAN IP and mask changed to 192.168.50.2 and 255.255.255.0" in got,
          "remote record names the LAN address: %r" % got)
    stored = get_lan()

    # Refused input: the result code, nothing stored, nothing applied.
    cases = [
        ("class C broadcast", dict(ip=ip("192.168.50.255")), 22000),
        ("loopback", dict(ip=ip("127.0.0.1"), mask=ip("255.0.0.0")), 22000),
        ("multicast", dict(ip=ip("224.1.1.1")), 22000),
        ("mask with a hole", dict(mask=ip("255.0.255.0")), 22001),
        ("network address", dict(ip=ip("10.0.0.0"), mask=ip("255.0.0.0")), 22001),
        ("VLAN 4095", dict(vlanEnable=1, vlan=4095), 22002),
        ("VLAN 0", dict(vlanEnable=1, vlan=0), 22002),
        ("domain without end", dict(domain=b"x" * 64), 22003),
    ]
    for what, change, want in cases:
        bad = dict(stored)
        bad.update(change)
        got = set_lan(bad)
        check(got == want, "%s: result %s, want %d" % (what, got, want))
        check(get_lan() == stored, what + ": record unchanged")
        check(addrs("br0") == ["192.168.50.2/24"], what + ": br0 unchanged: %s" % addrs("br0"))
    res, _ = opcall("ucl_opfun_SetLan", pack(stored)[:127])
    check(res is not None and res != 0, "a short SetLan record fails: %s" % res)

    # The management VLAN on a kernel without 802.1Q: refused clearly, the
    # untagged LAN keeps working.
    before = console_size()
    rec = dict(stored)
    rec.update(vlanEnable=1, vlan=20)
    check(set_lan(rec) == 0, "SetLan with VLAN 20")
    if os.path.exists("/sys/class/net/br0.20"):
        check("192.168.50.2/24" in addrs("br0.20"), "br0.20 has the address: %s" % addrs("br0.20"))
        mark("vlan-up")
    else:
        out = console_from(before)
        check("management VLAN 20 not set up" in out and "the LAN stays untagged on br0" in out,
              "VLAN failure reported: " + out[-600:])
        check(addrs("br0") == ["192.168.50.2/24"], "br0 keeps its address: %s" % addrs("br0"))
        mark("vlan-refused")
    wait_host("pinged-vlan")

    # Kept after a reboot.
    before = console_size()
    reboot()
    check(wait(lambda: "192.168.50.2/24" in addrs("br0") or "192.168.50.2/24" in addrs("br0.20"), 30),
          "the address is back after the reboot")
    after = get_lan()
    check(after is not None and after["ip"] == ip("192.168.50.2") and after["vlanEnable"] == 1 and after["vlan"] == 20,
          "record kept over the reboot")
    if not os.path.exists("/sys/class/net/br0.20"):
        check(wait(lambda: "management VLAN 20 not set up" in console_from(before), 20), "VLAN failure reported again")
    mark("rebooted")
    wait_host("after-reboot")
    finish()


def dynamic_session():
    check(wait(serving, 60), "hubcfgd serves")
    check(wait(lambda: os.path.exists("/sys/class/net/br0/brif/eth0"), 30), "eth0 is a port of br0")
    # Smart DHCP off first (its client stop ends every udhcpc), then the
    # dynamic LAN with a fallback address.
    rec = get_lan()
    rec.update(smartType=0, smartEnable=0, lanType=0)
    check(set_lan(rec) == 0, "SetLan smart DHCP off")
    time.sleep(4)
    rec.update(lanType=1, fallback=1, fallbackIp=ip("192.168.61.2"), fallbackMask=ip("255.255.255.0"))
    check(set_lan(rec) == 0, "SetLan dynamic")
    leased = wait(lambda: [a for a in addrs("br0") if a.startswith("192.168.60.")], 30)
    if not check(leased, "br0 leased from the LAN's server: %s" % addrs("br0")):
        finish()
    address = leased[0].split("/")[0]
    check(leased[0].endswith("/24"), "leased mask: " + leased[0])
    check(wait(lambda: in_use() == (address, "255.255.255.0"), 10), "address in use: %s" % (in_use(),))
    check("default via 192.168.60.1 dev br0" in sh("ip route"), "route from the lease: " + sh("ip route"))
    check("nameserver 203.0.113.53" in sh("cat /tmp/resolv.conf"), "DNS from the lease kept: " + sh("cat /tmp/resolv.conf"))
    res, _ = opcall("ucl_opfun_dhcpRenew", b"\0\0\0\0")
    check(res == 0, "dhcpRenew with a running client: %s" % res)
    time.sleep(float(os.environ.get("HUB_LAN_FALLBACK_MSEC", "4000")) / 1000 + 1)
    check(addrs("br0") == [leased[0]], "no fallback once leased: %s" % addrs("br0"))

    # A static address while leased: the client releases and ends first, the
    # static address stays; then dynamic again.
    rec.update(lanType=0, ip=ip("192.168.60.5"), mask=ip("255.255.255.0"), gateway=ip("192.168.60.1"))
    check(set_lan(rec) == 0, "SetLan static while leased")
    check(not clients(), "the client ended: %s" % clients())
    time.sleep(1)
    check(addrs("br0") == ["192.168.60.5/24"], "static address stays: %s" % addrs("br0"))
    rec.update(lanType=1)
    check(set_lan(rec) == 0, "SetLan dynamic again")
    leased = wait(lambda: [a for a in addrs("br0") if a.startswith("192.168.60.") and a != "192.168.60.5/24"], 30)
    if not check(leased, "leased again: %s" % addrs("br0")):
        finish()
    address = leased[0].split("/")[0]
    mark("leased", address)
    wait_host("server-gone")

    # No server after the reboot: the fallback address.
    reboot()
    stored = get_lan()
    check(stored is not None and stored["lanType"] == 1, "dynamic kept over the reboot")
    check(wait(lambda: "192.168.61.2/24" in addrs("br0"), 40), "fallback address: %s" % addrs("br0"))
    check(in_use() == ("192.168.61.2", "255.255.255.0"), "fallback in use: %s" % (in_use(),))
    mark("fallback")
    wait_host("pinged-fallback")

    # Back to a static address: the bridge's client ends.
    check(clients(), "the bridge's DHCP client runs while dynamic")
    rec = get_lan()
    rec.update(lanType=0, ip=ip("192.168.61.5"), mask=ip("255.255.255.0"), gateway=ip("0.0.0.0"))
    check(set_lan(rec) == 0, "SetLan static again")
    check(wait(lambda: not clients(), 10), "the client ended: %s" % clients())
    check("192.168.61.5/24" in addrs("br0"), "static address: %s" % addrs("br0"))
    finish()


def clients():
    """Command lines of the bridge's DHCP client processes."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmd = open("/proc/%s/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if "udhcpc" in cmd and "/tmp/udhcpc.pid" in cmd:
            found.append(cmd)
    return found


def fit_session():
    check(wait(serving, 60), "hubcfgd serves")
    stored = get_lan()
    # Fit mode: the address comes from the bridge's DHCP client only.
    leased = wait(lambda: [a for a in addrs("br0") if a.startswith("192.168.70.")], 30)
    if not check(leased, "br0 leased in fit mode: %s" % addrs("br0")):
        finish()
    check(len(addrs("br0")) == 1, "only the lease on br0: %s" % addrs("br0"))
    address = leased[0].split("/")[0]
    check(in_use() == (address, "255.255.255.0"), "address in use: %s" % (in_use(),))
    check(stored["ip"] != ip(address), "the stored static address is not the lease")
    res, _ = opcall("ucl_opfun_dhcpRenew", b"\0\0\0\0")
    check(res == 0, "dhcpRenew: %s" % res)
    time.sleep(1)
    # Reset: the client releases its lease, the bridge has no address; a
    # renew brings a lease back (commands through the IPC queue).
    res, _ = opcall("ucl_opfun_fitApSpec_dhcpcReset", b"\0\0\0\0")
    check(res == 0, "dhcpcReset: %s" % res)
    check(wait(lambda: addrs("br0") == [], 10), "no address after the reset: %s" % addrs("br0"))
    time.sleep(1)
    check(addrs("br0") == [], "the released client stays quiet: %s" % addrs("br0"))
    res, _ = opcall("ucl_opfun_dhcpRenew", b"\0\0\0\0")
    check(res == 0, "dhcpRenew after the reset: %s" % res)
    check(wait(lambda: [a for a in addrs("br0") if a.startswith("192.168.70.")], 30),
          "leased again after the renew: %s" % addrs("br0"))
    # The CAPWAP set-up waits for the LAN address, then starts.
    check(wait(lambda: "--------------- CAPWAP ------------" in console_from(0), 30), "CAPWAP set-up after the lease")
    finish()


if __name__ == "__main__":
    {"static": static_session, "dynamic": dynamic_session, "fit": fit_session}[sys.argv[1]]()
