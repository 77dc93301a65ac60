#!/usr/bin/env python3
"""Board side of the DHCP server test on a LAN segment (run by board-shell with
hubcfgd as the firmware; the host side is server_lan_test.sh). Steps are
synchronised with the host through files in the board's state directory:
the board writes "board-STEP" when it is ready, the host "host-STEP" when its
LAN hosts are done; failures are written to "board-failed"."""
import ipaddress
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_opcall import opcall  # noqa: E402

STATE = os.environ.get("BOARD_STATE", "/mnt/board")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return cond


def mark(step):
    open(os.path.join(STATE, "board-" + step), "w").close()


def wait_host(step, seconds=90):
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


def dhcps_cfg(enable, begin, end, lease, gateway="192.168.0.254", domain=b""):
    return (struct.pack("<I", enable) + ip(begin) + ip(end) + struct.pack("<I", lease) +
            domain.ljust(32, b"\0") + ip("0.0.0.0") + ip("0.0.0.0") + ip(gateway))


def dar(mac, addr, key=0, enable=1):
    return struct.pack("<II", key, enable) + bytes.fromhex(mac.replace(":", "")) + b"\0\0" + ip(addr)


def result_of(reply):
    res, out = reply
    return struct.unpack("<I", out[:4])[0] if res == 0 and len(out) >= 4 else None


def read(path):
    try:
        return open(path).read()
    except OSError:
        return ""


def server_pid():
    """The server's pid as its pid file gives it (in the firmware's own PID
    namespace) while a udhcpd process runs; else None."""
    try:
        pid = int(read("/tmp/udhcpd.pid").split()[0])
    except (ValueError, IndexError):
        return None
    ps = subprocess.run(["ps"], capture_output=True, text=True).stdout
    return pid if "/usr/sbin/udhcpd /tmp/udhcpd.conf" in ps else None


def wait(cond, seconds=20):
    end = time.time() + seconds
    while time.time() < end:
        if cond():
            return True
        time.sleep(0.1)
    return cond()


def static_lan():
    """The LAN on 192.168.0.254/24, smart DHCP off."""
    res, cfg = opcall("ucl_opfun_GetLan")
    if check(res == 0 and len(cfg) == 128, "GetLan"):
        cfg = bytearray(cfg)
        cfg[0:8] = ip("192.168.0.254") + ip("255.255.255.0")
        cfg[8:12] = struct.pack("<I", 0)
        cfg[120:128] = struct.pack("<II", 0, 0)
        check(result_of(opcall("ucl_opfun_SetLan", bytes(cfg))) == 0, "SetLan static")
        # The smart DHCP thread (on in the factory settings) may have started its client and
        # server before: a few of its rounds later both have stopped.
        time.sleep(1)
        check(wait(lambda: server_pid() is None and "/sbin/udhcpc" not in
                   subprocess.run(["ps"], capture_output=True, text=True).stdout, 10),
              "smart DHCP stopped")


def leases():
    res, out = opcall("opDhcps_getLeaseList")
    if not check(res == 0 and len(out) == 15184, "getLeaseList output"):
        return None, []
    count = struct.unpack("<i", out[:4])[0]
    rows = []
    for i in range(253):
        rec = out[4 + 60 * i: 4 + 60 * (i + 1)]
        state = struct.unpack("<I", rec[:4])[0]
        mac = rec[36:42].hex(":")
        addr = str(ipaddress.IPv4Address(rec[52:56]))
        remaining = struct.unpack("<I", rec[56:60])[0]
        if state == 0 and rec[4:36].strip(b"\0") == b"" and rec[36:42] == bytes(6) and rec[52:60] == bytes(8):
            break
        rows.append((state, rec[4:36].split(b"\0")[0].decode(errors="replace"), mac, addr, remaining))
    return count, rows


def main():
    static_lan()
    # Refused records: result codes, nothing stored, nothing applied.
    before = opcall("opDhcps_getDhcps")
    conf_before = read("/tmp/udhcpd.conf")
    for what, rec, code in [
        ("lease 59", dhcps_cfg(1, "192.168.0.100", "192.168.0.199", 59), 22104),
        ("lease 172801", dhcps_cfg(1, "192.168.0.100", "192.168.0.199", 172801), 22104),
        ("pool outside the subnet", dhcps_cfg(1, "192.168.1.100", "192.168.1.199", 7200), 22105),
        ("gateway outside the subnet", dhcps_cfg(1, "192.168.0.100", "192.168.0.199", 7200, "10.0.0.1"), 22101),
        ("pool end outside the subnet", dhcps_cfg(1, "192.168.0.1", "192.168.1.44", 7200), 22106),
    ]:
        check(result_of(opcall("opDhcps_setDhcps", rec)) == code, "setDhcps %s gives %d" % (what, code))
    check(opcall("opDhcps_getDhcps") == before, "refused records change nothing")
    check(server_pid() is None and read("/tmp/udhcpd.conf") == conf_before, "refused records start nothing")
    res, out = opcall("opDhcps_addDarEntry", dar("02:00:00:00:00:50", "192.168.1.50"))
    check(res == 0 and len(out) == 24 and struct.unpack("<I", out[20:24])[0] == 22200,
          "static lease outside the subnet gives 22200")
    check(opcall("opDhcps_getDarInfo")[1][:4] == bytes(4), "refused static lease not stored")

    # Serving: the pool given the wrong way round, a static lease for the host 02:00:00:00:00:50.
    res, out = opcall("opDhcps_addDarEntry", dar("02:00:00:00:00:50", "192.168.0.50"))
    check(res == 0 and struct.unpack("<I", out[20:24])[0] == 0 and struct.unpack("<I", out[0:4])[0] == 1,
          "static lease added with key 1")
    check(result_of(opcall("opDhcps_setDhcps", dhcps_cfg(1, "192.168.0.150", "192.168.0.100", 600,
                                                         domain=b"office.lan"))) == 0, "setDhcps")
    res, out = opcall("opDhcps_getDhcps")
    check(out[4:12] == ip("192.168.0.100") + ip("192.168.0.150"), "pool stored in order")
    check(wait(lambda: server_pid() is not None), "udhcpd runs")
    conf = read("/tmp/udhcpd.conf")
    for line in ["start\t192.168.0.100\n", "end\t192.168.0.150\n", "opt\tlease\t600\n", "opt\tdomain\toffice.lan\n",
                 "static_lease\t02:00:00:00:00:50 192.168.0.50\n", "interface\tbr0\n", "max_leases\t51\n"]:
        check(line in conf, "configuration file has %r" % line)
    mark("serving")

    wait_host("clients")
    count, rows = leases()
    by_mac = {r[2]: r for r in rows}
    check(count == 2, "two bound leases counted (got %s: %s)" % (count, rows))
    r = by_mac.get("02:00:00:00:00:50")
    check(r is not None and r[0] == 5 and r[3] == "192.168.0.50" and 0 < r[4] <= 600,
          "static lease bound in the table: %s" % (r,))
    other = [r for m, r in by_mac.items() if m != "02:00:00:00:00:50"]
    check(len(other) == 1 and other[0][0] == 5 and other[0][1] == "lanhost" and
          100 <= int(other[0][3].split(".")[3]) <= 150, "pool lease in the table: %s" % (other,))

    # Reboot: the settings are kept and the server runs again.
    boots = read(os.path.join(STATE, "board.log")).count("firmware started")
    subprocess.run(["board-reboot"], check=False)
    check(wait(lambda: read(os.path.join(STATE, "board.log")).count("firmware started") > boots, 60), "rebooted")
    check(wait(lambda: opcall("opDhcps_getDarInfo")[0] == 0, 60), "daemon serves after the reboot")
    res, lan = opcall("ucl_opfun_GetLan")
    check(res == 0 and lan[120:128] == bytes(8), "smart DHCP stays off over the reboot")
    res, out = opcall("opDhcps_getDhcps")
    check(res == 0 and struct.unpack("<I", out[0:4])[0] == 1 and out[4:12] == ip("192.168.0.100") + ip("192.168.0.150")
          and struct.unpack("<I", out[12:16])[0] == 600, "server record kept over the reboot")
    idx = struct.pack("<I", 0)
    res, out = opcall("opDhcps_getDarEntryByIdx", idx)
    check(res == 0 and out[8:14] == bytes.fromhex("020000000050") and out[16:20] == ip("192.168.0.50"),
          "static lease kept over the reboot")
    check(wait(lambda: os.path.exists("/tmp/udhcpd.conf"), 30), "configuration file written again at start")
    check(wait(lambda: server_pid() is not None, 30), "udhcpd started again at boot")
    mark("rebooted")
    wait_host("after-reboot")

    # The LAN moves to 10.0.0.1/24: the pool, the static lease and the router follow, and the
    # running server serves the new subnet.
    res, lan = opcall("ucl_opfun_GetLan")
    lan = bytearray(lan)
    lan[0:8] = ip("10.0.0.1") + ip("255.255.255.0")
    check(result_of(opcall("ucl_opfun_SetLan", bytes(lan))) == 0, "SetLan 10.0.0.1/24")
    res, out = opcall("opDhcps_getDhcps")
    check(out[4:12] == ip("10.0.0.100") + ip("10.0.0.199") and out[56:60] == ip("10.0.0.254"),
          "pool and router moved: %s" % out.hex())
    res, out = opcall("opDhcps_getDarEntryByIdx", struct.pack("<I", 0))
    check(res == 0 and out[16:20] == ip("10.0.0.50") and out[4:8] == struct.pack("<I", 1), "static lease moved")
    check(wait(lambda: "start\t10.0.0.100\n" in read("/tmp/udhcpd.conf") and server_pid() is not None),
          "server restarted on the new pool")
    mark("moved")
    wait_host("moved")
    finish()


if __name__ == "__main__":
    try:
        main()
    except SystemExit:
        raise
    except Exception as e:  # a crash of the session is a failure, reported to the host
        finish("session error: %r" % e)
