#!/bin/bash
# Two boards on one LAN segment find each other through lanbeacon (started by
# hubcfgd, short tick through HUB_LANBEACON_TICK_MSEC): each lists the other in the
# domain node table within two advertisement periods, a LAN host's lanprobe
# sees both, and once one board is gone the other drops it after the probes
# fail. The second board's flash carries its own factory MAC. The board
# sides are discovery_session.py.
# Usage: discovery_board_test.sh BUILD_DIR   (exit 77: the daemon lacks the
# device information operations lanbeacon reads)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
work=$(mktemp -d /tmp/disc-bt.XXXXXX)
seg=disc-$$
tick_ms=500
period=$(awk "BEGIN {print $tick_ms * 20 / 1000}")
pa=""; pb=""
cleanup() {
  for p in $pa $pb; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for b in a b; do
    echo "--- board $b session"; cat "$work/$b/session.out" 2>/dev/null || true
    echo "--- board $b console (lanbeacon)"; grep -a 'lanbeacon\|\[.*:[0-9]*\]: ' "$work/$b/console.log" 2>/dev/null | tail -n 20 || true
  done
  exit 1
}
grep -rq 'ucl_opfun_getDutInfo' "$src/daemon" || { echo "the daemon has no device information operations"; exit 77; }
mkdir -p "$work/a" "$work/b"
# Board b: the product's flash with factory MAC ...:02.
"$build/bin/mkflash" -o "$work/b/flash.img" "$src/board/products/ap-dual/flash.layout" >/dev/null
echo ap-dual > "$work/b/flash.product"
python3 - "$work/b/flash.img" <<'PY'
import sys
p = sys.argv[1]
img = bytearray(open(p, "rb").read())
i = img.find(b"00A0C9320001")
assert i >= 0 and img.find(b"00A0C9320001", i + 1) < 0
img[i:i + 12] = b"00A0C9320002"
open(p, "wb").write(img)
PY
boot="HUB_LANBEACON_TICK_MSEC=$tick_ms exec /usr/sbin/hubcfgd"
"$src/board/sandbox" --build "$build" --lan "$seg" --state "$work/a" --product ap-dual --boot "$boot" \
  -- board-shell python3 "$here/discovery_session.py" 192.168.0.201 00-A0-C9-32-00-01 00-A0-C9-32-00-02 "$period" watch-drop \
  > "$work/a/session.out" 2>&1 &
pa=$!
"$src/board/sandbox" --build "$build" --lan "$seg" --state "$work/b" --product ap-dual --boot "$boot" \
  -- board-shell python3 "$here/discovery_session.py" 192.168.0.202 00-A0-C9-32-00-02 00-A0-C9-32-00-01 "$period" \
  > "$work/b/session.out" 2>&1 &
pb=$!
wait_board() {  # wait_board BOARD STEP
  local i=0
  while [ $i -lt 1200 ]; do
    [ -e "$work/$1/board-$2" ] && return 0
    [ -e "$work/$1/board-failed" ] && fail "board $1 failed before $2: $(cat "$work/$1/board-failed")"
    sleep 0.1; i=$((i + 1))
  done
  fail "board $1: step $2 did not come"
}
wait_board a ready
wait_board b ready
touch "$work/a/host-both-ready" "$work/b/host-both-ready"
wait_board a found
wait_board b found

# A LAN host's probe sees both boards.
out=$("$src/board/lan" --build "$build" "$seg" --ip 192.168.0.10/24 -- "$build/bin/lanprobe" -i lan0 -t 3 2>&1) ||
  fail "lanprobe: $out"
for m in 00-A0-C9-32-00-01 00-A0-C9-32-00-02; do
  grep -q "mac $m ip 192.168.0.20[12] model OAP320 hw 1.0 domain [^ ]* desc \"OAP320 1.0\" flag 0" <<< "$out" ||
    fail "lanprobe does not list $m: $out"
done
# A discovery naming one board, sent to it, is answered.
out=$("$src/board/lan" --build "$build" "$seg" --ip 192.168.0.10/24 -- "$build/bin/lanprobe" -i lan0 -t 1 \
      -m 00-A0-C9-32-00-02 192.168.0.202 2>&1) || fail "lanprobe -m: $out"
grep -q 'mac 00-A0-C9-32-00-02' <<< "$out" || fail "the named board did not answer: $out"

# Board b leaves; board a drops it after its probe goes unanswered.
touch "$work/b/host-done"
wait "$pb" || fail "board b session failed"
pb=""
touch "$work/a/host-other-gone"
wait_board a dropped
touch "$work/a/host-done"
wait "$pa" || fail "board a session failed"
pa=""
echo "passed"
