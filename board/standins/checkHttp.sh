#!/bin/sh
# Stand-in for /usr/sbin/checkHttp.sh on the simulated board: records the call, keeps running.
standin_name=checkHttp.sh
. /usr/lib/board-standin.sh
standin_record "$@"
standin_stay
