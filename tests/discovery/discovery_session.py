#!/usr/bin/env python3
"""Board side of discovery_board_test.sh (run by board-shell with hubcfgd as
the firmware). Gives the board its address, waits until the domain node
table that lanbeacon reports through hubcfgd lists the other board, and
(board "a") until it drops it again once the host says the other board left.
Steps meet the host through files in the board's state directory.
Usage: discovery_session.py ADDRESS OWN_MAC OTHER_MAC PERIOD_SECONDS [watch-drop]"""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from board_opcall import opcall  # noqa: E402

STATE = os.environ.get("BOARD_STATE", "/mnt/board")
ENTRY = 140


def mark(step, data=""):
    with open(os.path.join(STATE, "board-" + step), "w") as f:
        f.write(data)


def fail(what):
    mark("failed", what)
    print("FAIL:", what, flush=True)
    sys.exit(1)


def text(b):
    return b.split(b"\0", 1)[0].decode("latin-1")


def nodes():
    """Entries in use of the domain node report: {mac: (subnet, addr, desc, domain)}."""
    res, out = opcall("ucl_opfun_GetDomainNodeCfg")
    if res != 0 or len(out) != 17 * ENTRY:
        return None, None
    found, own = {}, None
    for i in range(17):
        e = out[i * ENTRY:(i + 1) * ENTRY]
        subnet, status = struct.unpack_from("<IH", e, 0)
        item = (subnet, text(e[58:74]), text(e[6:38]), text(e[74:138]))
        mac = text(e[39:57])
        if i == 16:
            own = (mac,) + item
        elif status == 1:
            found[mac] = item
    return found, own


def main():
    addr, own_mac, other_mac, period = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    watch_drop = len(sys.argv) > 5
    res, lan = opcall("ucl_opfun_GetLan")
    if res != 0 or len(lan) != 128:
        fail("GetLan: %s" % res)
    # A static address of its own, smart DHCP off (on in the factory
    # settings, it would hand one board's address to the other).
    lan = bytearray(lan)
    lan[0:8] = bytes(int(x) for x in addr.split(".")) + bytes([255, 255, 255, 0])
    lan[8:12] = struct.pack("<I", 0)
    lan[120:128] = struct.pack("<II", 0, 0)
    res, out = opcall("ucl_opfun_SetLan", bytes(lan))
    if res != 0 or out != b"\0\0\0\0":
        fail("SetLan %s: %s %s" % (addr, res, out.hex()))
    time.sleep(1)
    deadline = time.time() + 15
    while "/sbin/udhcpc" in subprocess.run(["ps"], capture_output=True, text=True).stdout:
        if time.time() > deadline:
            fail("the smart DHCP client still runs")
        time.sleep(0.2)
    mark("ready")
    # Both boards ready: the other one is listed within two advertisement
    # periods (and the start-up waits of the daemon, seven ticks).
    while not os.path.exists(os.path.join(STATE, "host-both-ready")):
        time.sleep(0.1)
    deadline = time.time() + 2 * period + 7 * period / 20 + 3
    while True:
        found, own = nodes()
        if found is not None and other_mac in found and own and own[0] == own_mac and own[2] == addr:
            break
        if time.time() > deadline:
            fail("%s not listed: %s own %s" % (other_mac, found, own))
        time.sleep(0.2)
    subnet, other_addr, desc, domain = found[other_mac]
    if subnet != 1 or desc != "OAP320 1.0" or not other_addr.startswith("192.168.0."):
        fail("entry of %s: %s" % (other_mac, found[other_mac]))
    mark("found", other_addr)
    if not watch_drop:
        while not os.path.exists(os.path.join(STATE, "host-done")):
            time.sleep(0.1)
        return
    while not os.path.exists(os.path.join(STATE, "host-other-gone")):
        time.sleep(0.1)
    # Probed 20 ticks and dropped 25 ticks after its last advertisement.
    deadline = time.time() + 25 * period / 20 + period + 3
    while True:
        found, own = nodes()
        if found is not None and other_mac not in found:
            break
        if time.time() > deadline:
            fail("%s still listed after it left: %s" % (other_mac, found))
        time.sleep(0.2)
    mark("dropped")
    while not os.path.exists(os.path.join(STATE, "host-done")):
        time.sleep(0.1)


main()
