#!/bin/sh
# Checks that shared libraries with a C interface need no C++ runtime: no
# libstdc++ (or libc++) among their needed libraries and no undefined symbol
# of the C++ runtime (operators new and delete, exception handling, RTTI,
# guarded statics, anything mangled). Prints one line per fault.
# Usage: check_c_libs.sh READELF NM LIBRARY...
# Exit status: 0 when every library passes, 1 otherwise, 2 on a usage error.
set -u
[ $# -ge 3 ] || { echo "usage: $0 READELF NM LIBRARY..." >&2; exit 2; }
readelf=$1
nm=$2
shift 2
status=0
for lib in "$@"; do
  name=$(basename "$lib")
  if [ ! -f "$lib" ]; then
    echo "$name: missing"
    status=1
    continue
  fi
  needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
  for n in $needed; do
    case "$n" in
      libstdc++*|libc++*|libc++abi*)
        echo "$name: needs $n"
        status=1 ;;
    esac
  done
  # Undefined dynamic symbols, without version suffixes.
  syms=$("$nm" -D --undefined-only "$lib" | awk '{ print $NF }' | sed 's/@.*//')
  for s in $syms; do
    case "$s" in
      __cxa_finalize|__cxa_atexit) ;;   # the C library's
      _Z*|__cxa_*|__gxx_personality*|_Unwind_*|__dynamic_cast)
        echo "$name: uses the C++ runtime symbol $s"
        status=1 ;;
    esac
  done
done
exit $status
