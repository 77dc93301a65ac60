#!/bin/sh
# The board keeps its flash across runs that share --state, and starts from a
# fresh image with --fresh.
# usage: flash_state_test.sh SANDBOX BUILD
set -eu
sandbox=$1 build=$2
state=$(mktemp -d /tmp/flash_state_test.XXXXXX)
trap 'rm -rf "$state"' EXIT
# rootfs_data lies at 0xfb0000; write a marker into its data area.
off=$((0xfb0008))
"$sandbox" --build "$build" --state "$state" -- sh -c \
  "printf 'MARK1' | dd of=/dev/flash_chrdev bs=1 seek=$off conv=notrunc status=none"
got=$("$sandbox" --build "$build" --state "$state" -- sh -c \
  "dd if=/dev/flash_chrdev bs=1 skip=$off count=5 status=none")
[ "$got" = MARK1 ] || { echo "flash not kept: '$got'"; exit 1; }
got=$("$sandbox" --build "$build" --state "$state" --fresh -- sh -c \
  "dd if=/dev/flash_chrdev bs=1 skip=$off count=5 status=none | od -An -tx1 | tr -d ' \n'")
[ "$got" = ffffffffff ] || { echo "fresh image not erased: '$got'"; exit 1; }
grep -q 'flash: built .* (fresh)' "$state/board.log" || { echo "no fresh build in the board log"; exit 1; }
# Another product rebuilds the image.
"$sandbox" --build "$build" --state "$state" --product ap-single -- true
grep -q 'flash: built .* for ap-single (product changed)' "$state/board.log" || { echo "no rebuild for the new product"; exit 1; }
echo ok
