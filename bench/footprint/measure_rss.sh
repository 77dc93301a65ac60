#!/bin/sh
# Runs on the simulated board (the session of board/sandbox, hubcfgd as the
# firmware): waits for the daemon's full start (the request socket listening),
# then prints RSS, PSS and private memory (KiB) of hubcfgd and of its two
# forked helpers, the command worker (forked first) and the monitor.
# Usage: measure_rss.sh PRIVATE_BUDGET_BYTES
# Exit status 1 when the processes are not found or private memory of the
# three together exceeds the budget.
budget=${1:-2097152}
port=C825   # 51237, the request socket
i=0
until grep -q "^ *[0-9]*: [0-9A-F]*:$port [0-9A-F]*:0000 0A" /proc/net/tcp 2>/dev/null; do
  i=$((i + 1))
  if [ $i -gt 600 ]; then
    echo "  hubcfgd did not open its request socket within 60 s"
    exit 1
  fi
  sleep 0.1
done
sleep 3   # start-up threads and helpers settle

field() {   # PID NAME -> kB
  awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/smaps_rollup"
}
comm() { cat "/proc/$1/comm" 2>/dev/null; }
ppid() { awk '{ print $4 }' "/proc/$1/stat" 2>/dev/null; }

main=""
for d in /proc/[0-9]*; do
  p=${d#/proc/}
  [ "$(comm "$p")" = hubcfgd ] || continue
  [ "$(comm "$(ppid "$p")")" = hubcfgd ] && continue
  main=$p
done
if [ -z "$main" ]; then
  echo "  hubcfgd is not running"
  exit 1
fi
helpers=$(for d in /proc/[0-9]*; do
  p=${d#/proc/}
  [ "$(comm "$p")" = hubcfgd ] && [ "$(ppid "$p")" = "$main" ] && echo "$p"
done | sort -n)
set -- $helpers
if [ $# -ne 2 ]; then
  echo "  expected two helper processes of hubcfgd ($main), found: $helpers"
  exit 1
fi

printf '  %-16s %8s %8s %8s\n' process RSS PSS private
total=0
for entry in "hubcfgd:$main" "command-worker:$1" "monitor:$2"; do
  name=${entry%%:*}
  p=${entry#*:}
  rss=$(field "$p" Rss)
  pss=$(field "$p" Pss)
  priv=$(( $(field "$p" Private_Clean) + $(field "$p" Private_Dirty) ))
  total=$((total + priv))
  printf '  %-16s %8d %8d %8d\n' "$name" "$rss" "$pss" "$priv"
done
verdict=ok
[ $((total * 1024)) -le "$budget" ] || verdict="OVER BUDGET"
printf '  %-16s %8s %8s %8d  budget %d KiB: %s\n' "private total" "" "" "$total" $((budget / 1024)) "$verdict"
[ "$verdict" = ok ]
