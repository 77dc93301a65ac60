"""opcall from a board-side test session (run by board-shell): the op's result
code and the output record parsed from opcall's hex dump."""
import re
import subprocess


def opcall(op, data=b""):
    argv = ["opcall", op] + (["-x", data.hex()] if data else [])
    r = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    result, out = None, bytearray()
    for line in r.stdout.splitlines():
        m = re.match(r"result (-?\d+)", line)
        if m:
            result = int(m.group(1))
        m = re.match(r"[0-9a-f]{8}  (.*?)(\|.*)?$", line)
        if m:
            out += bytes.fromhex(m.group(1).replace(" ", ""))
    return result, bytes(out)
