#!/bin/sh
# Backup on one board, restore on another (two boards, one after the other);
# the backup files travel in the boards' state directories.
set -eu
src=$1 build=$2
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/a/keep" "$dir/b/keep"
run() {
  BOARD_PART=$1 "$src/board/sandbox" --build "$build" --state "$dir/$2" --boot /usr/sbin/hubcfgd \
    -- board-shell sh "$src/tests/upgrade/board_backup.sh" /mnt/board/keep
}
run backup a
cp "$dir/a/keep/cli.bin" "$dir/a/keep/op.bin" "$dir/b/keep/"
run restore b
