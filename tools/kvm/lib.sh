# Helpers for the suite scripts run inside the kernel test VM (busybox sh).
# Results go to $KVM_RESULTS, one "ok"/"not ok" line each, so that a suite
# may run in a subshell.

KVM_RESULTS=/tmp/kvm.results

ok() { echo "ok - $*"; echo ok >>"$KVM_RESULTS"; }
not_ok() { echo "not ok - $*"; echo "not ok" >>"$KVM_RESULTS"; }
diag() { echo "# $*"; }

# check DESCRIPTION COMMAND [ARG...]: passes when the command succeeds.
check() {
  _d=$1; shift
  if "$@"; then ok "$_d"; else not_ok "$_d"; fi
}

# check_eq DESCRIPTION EXPECTED ACTUAL
check_eq() {
  if [ "$2" = "$3" ]; then ok "$1"; else not_ok "$1: expected '$2', got '$3'"; fi
}

# check_range DESCRIPTION LOW HIGH ACTUAL (integers, bounds included)
check_range() {
  if [ "$4" -ge "$2" ] 2>/dev/null && [ "$4" -le "$3" ]; then
    ok "$1 ($4)"
  else
    not_ok "$1: expected $2..$3, got '$4'"
  fi
}

# check_contains DESCRIPTION NEEDLE HAYSTACK
check_contains() {
  case "$3" in
    *"$2"*) ok "$1" ;;
    *) not_ok "$1: '$2' not in '$3'" ;;
  esac
}

# field NAME "k=v k=v ...": the value of NAME.
field() {
  for _kv in $2; do
    case "$_kv" in "$1="*) echo "${_kv#*=}"; return ;; esac
  done
}

# Number of kernel log lines containing TEXT.
klog_count() { dmesg | grep -cF -- "$1"; }

# Loads one of the suite's own modules (/modules/NAME.ko) with parameters.
kmod_load() { _m=$1; shift; insmod "/modules/$_m.ko" "$@"; }

kvm_check_kernel_log() {
  _bad=$(dmesg | grep -E 'BUG:|WARNING:|Oops|general protection|Call Trace|kernel panic|UBSAN|KASAN|list_(add|del) corruption')
  if [ -n "$_bad" ]; then
    not_ok "kernel log free of warnings"
    echo "$_bad"
  else
    ok "kernel log free of warnings"
  fi
}

kvm_tally() {
  _p=$(grep -c '^ok$' "$KVM_RESULTS")
  _f=$(grep -c '^not ok$' "$KVM_RESULTS")
  echo "$_p passed, $_f failed"
}
