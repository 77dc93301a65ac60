#!/bin/sh
# Stand-in for /usr/sbin/checkwtp.sh on the simulated board: records the call, keeps running.
standin_name=checkwtp.sh
. /usr/lib/board-standin.sh
standin_record "$@"
standin_stay
