#!/bin/sh
# On the simulated board: the bridge stand-in listens on /tmp/cloud-brd, the
# example client runs against it, and the bridge pushes a helloCloud request
# and a cloud request to the registered client.
# Runs as the session of board/sandbox.
set -u
log=/tmp/brd.log
fifo=/tmp/brd.ctl
mkfifo "$fifo"
cloudbrd-standin -l "$log" < "$fifo" &
brd=$!
exec 3>"$fifo"
i=0
while [ ! -S /tmp/cloud-brd ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
out=/tmp/example.out
cloudsdk-example -w 2 '{"method":"getDeviceInfo"}' > "$out" 2>&1 &
ex=$!
i=0
while ! grep -q "async request id" "$out" && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done
echo 'push 128 {}' >&3
echo 'push 112 {"request":"{\"method\":\"reboot\"}"}' >&3
echo 'push 34 {"errorcode":0,"response":"{\"error_code\":0,\"result\":{\"miraStatus\":1,\"miraInfo\":\"welcome\"}}"}' >&3
wait $ex
rc=$?
exec 3>&-
kill $brd 2>/dev/null
wait $brd 2>/dev/null
fail=0
check() {  # FILE TEXT
  grep -qF -- "$2" "$1" || { echo "FAIL: $1 lacks: $2"; fail=1; }
}
[ $rc = 0 ] || { echo "FAIL: example client exited with $rc"; fail=1; }
check $out "link status: 1"
check $out "logic status: 1"
check $out "notify event 1: 0"
check $out "register: 0"
check $out 'sync request: 0 {"method":"getDeviceInfo"}'
check $out 'async response '
check $out 'cloud request: {"method":"reboot"}'
check $out 'helloCloud result: error_code 0 status 1 info welcome'
check $out "done"
check $log 'type=32 len=16 body={"hellocloud":1}'
check $log 'type=129 '
check $log '\"deviceId\":\"EXAMPLE-DEVICE-0001\"'
check $log 'type=113 len=47 body={"errorcode":0,"response":"{\"error_code\":0}"}'
if [ $fail != 0 ]; then
  echo "--- client"; cat $out; echo "--- bridge"; cat $log
  exit 1
fi
echo "example client served by the bridge stand-in on the board"
