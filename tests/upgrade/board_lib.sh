# Helpers of the upgrade board tests (sourced on the board).
fail() { echo "FAIL: $*"; echo "--- console (tail)"; tail -n 40 /mnt/board/console.log; exit 1; }
say() { echo "== $*"; }
boots() { grep -c "firmware started" /mnt/board/board.log; }
# wait_boot N: boot N has the request loop up.
wait_boot() {
  i=0
  while [ "$(boots)" -lt "$1" ] || ! opcall -t 2 GetRadioNum >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -lt 300 ] || fail "boot $1 did not come up"; sleep 0.2
  done
}
# The output record of an operation as bytes (hex dump lines of opcall).
out_hex() { opcall "$@" | grep '^[0-9a-f]\{8\}  ' | cut -c11-58 | tr -d ' \n'; }
out_text() { opcall "$@" | grep '^[0-9a-f]\{8\}  ' | cut -c11-58 | xxd -r -p | tr -d '\000'; }
# The first u32 of the output, as a signed decimal number.
out_i32() { h=$(out_hex "$@" | cut -c1-8); python3 -c "import struct,sys; print(struct.unpack('<i', bytes.fromhex('$h'))[0])"; }
flash_md5() { md5sum /mnt/board/flash.img | cut -d' ' -f1; }
expect_in() { printf '%s' "$2" | grep -qF -- "$1" || fail "expected '$1' in: $2"; }
# The running configuration stored: shortly after start the daemon's modules
# settle their data once, and the next operation saves it; comparisons of the
# flash image start after that.
settle() { sleep 3; opcall configSave >/dev/null; [ "$(out_i32 configState)" = 0 ] || fail "configuration not settled"; }
