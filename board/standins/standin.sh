# Shared part of the stand-ins, installed as /usr/lib/board-standin.sh and
# sourced with the program's name in $standin_name.
# standin_record ARGS...  logs the call and appends its arguments to /run/calls/<name>
# standin_stay            keeps the program running (without a child process) until it is killed
standin_record() {
  mkdir -p /run/calls
  printf '%s\n' "$*" >> "/run/calls/$standin_name"
  BOARDLOG_SOURCE=exec boardlog "$0${*:+ $*}"
}
standin_stay() {
  trap 'exit 0' TERM INT
  fifo=/run/calls/.$standin_name.$$
  mkfifo "$fifo" && exec 3<>"$fifo"
  rm -f "$fifo"
  while :; do read -r _ <&3; done
}
