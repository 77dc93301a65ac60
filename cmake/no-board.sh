#!/bin/sh
# Stands for board/sandbox in a cross-build: the simulated board runs the build
# host's programs, so board tests belong to the host build only.
echo "a board test in a cross-build: register it with hub_board_test (label board), which leaves it to the host build" >&2
exit 1
