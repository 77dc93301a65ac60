#!/bin/sh
# Stand-in for /usr/sbin/start_cloud_client.sh on the simulated board: records the call, keeps running.
standin_name=start_cloud_client.sh
. /usr/lib/board-standin.sh
standin_record "$@"
standin_stay
