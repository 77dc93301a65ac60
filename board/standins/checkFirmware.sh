#!/bin/sh
# The firmware check script on the board: accepts any non-empty file. A test
# makes it fail with status N by writing N to /run/board/checkfw-exit.
[ -s "$1" ] || exit 1
if [ -f /run/board/checkfw-exit ]; then exit "$(cat /run/board/checkfw-exit)"; fi
exit 0
