#!/bin/sh
# Runs every fuzz target (or the ones named) for a chosen time and prints,
# per target, the executions, executions per second, coverage (edges and
# features), corpus size and findings (crash, leak, time-out and out-of-memory
# inputs). Exits 1 when any target found something.
#
#   fuzz/run-campaign.sh [-b BUILD] [-t SECONDS] [-j JOBS] [-o DIR] [-n] [TARGET...]
#
#   -b BUILD    build directory with the fuzz targets (default: build)
#   -t SECONDS  time per target (default: 60)
#   -j JOBS     targets run at once (default: half the processors, at least 1)
#   -o DIR      work directory: DIR/TARGET/ holds the log, the grown corpus and
#               the findings (default: BUILD/fuzz-campaign)
#   -n          start from the seed corpus only (drop the corpus grown by
#               earlier campaigns in DIR)
#
# The targets read their seeds from fuzz/corpus/TARGET and keep what they
# find new in DIR/TARGET/corpus, so a later campaign goes on from there.
set -eu
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
cd "$(dirname "$0")/.."
src=$(pwd)

# One target (called by the campaign below through xargs): its directory
# gets the log, the corpus and the findings.
if [ "${1:-}" = "--run-one" ]; then
  t=$2
  d=$CAMPAIGN_OUT/$t
  [ -x "$CAMPAIGN_BIN/$t" ] || { echo "run-campaign: no target $t" >&2; exit 0; }
  [ "$CAMPAIGN_FRESH" -eq 0 ] || rm -rf "$d"
  mkdir -p "$d/corpus" "$d/findings"
  seeds=$src/fuzz/corpus/$t
  [ -d "$seeds" ] || seeds=""
  # shellcheck disable=SC2086
  "$CAMPAIGN_BIN/$t" -max_total_time="$CAMPAIGN_SECONDS" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$d/findings/" "$d/corpus" $seeds >"$d/log" 2>&1 || true
  exit 0
fi
build=build seconds=60 jobs="" out="" fresh=0
while getopts "b:t:j:o:n" opt; do
  case $opt in
    b) build=$OPTARG ;;
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    o) out=$OPTARG ;;
    n) fresh=1 ;;
    *) sed -n '2,19p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case $seconds in ''|*[!0-9]*) echo "run-campaign: -t takes whole seconds" >&2; exit 2 ;; esac
[ -n "$jobs" ] || jobs=$(( $(nproc) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
[ -n "$out" ] || out=$build/fuzz-campaign
if [ ! -d "$build/fuzz" ]; then
  echo "run-campaign: no fuzz targets in $build (configure with -DHUB_FUZZ=ON and build)" >&2
  exit 2
fi
if [ $# -eq 0 ]; then
  set -- $(find "$build/fuzz" -maxdepth 1 -type f -perm -u+x -printf '%f\n' | sort)
fi
[ $# -gt 0 ] || { echo "run-campaign: no fuzz targets in $build/fuzz" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
bin=$(cd "$build/fuzz" && pwd)

CAMPAIGN_OUT=$out CAMPAIGN_BIN=$bin CAMPAIGN_SECONDS=$seconds CAMPAIGN_FRESH=$fresh
export CAMPAIGN_OUT CAMPAIGN_BIN CAMPAIGN_SECONDS CAMPAIGN_FRESH
echo "run-campaign: $# targets, ${seconds} s each, $jobs at once, work directory $out" >&2
for t in "$@"; do echo "$t"; done | xargs -P "$jobs" -I{} "$self" --run-one {}

found=0
printf '%-28s %12s %10s %8s %8s %8s %9s\n' target executions exec/s cov ft corpus findings
for t in "$@"; do
  d=$out/$t
  [ -f "$d/log" ] || continue
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$d/log" | tail -n1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$d/log" | tail -n1)
  last=$(grep -E '^#[0-9]+' "$d/log" | grep ' cov: ' | tail -n1 || true)
  cov=$(echo "$last" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$last" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  corp=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
  n=$(find "$d/findings" -type f | wc -l)
  [ "$n" -eq 0 ] || found=1
  printf '%-28s %12s %10s %8s %8s %8s %9s\n' "$t" "${execs:--}" "${rate:--}" "${cov:--}" "${ft:--}" "${corp:--}" "$n"
  if [ "$n" -gt 0 ]; then
    find "$d/findings" -type f | sed 's/^/    /'
  fi
done
exit $found
