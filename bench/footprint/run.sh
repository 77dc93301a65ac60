#!/bin/sh
# Footprint of the deliverables on the board.
#
#   bench/footprint/run.sh [--no-rss]
#
# 1. Flash: stripped sizes of the programs, the shared libraries and the C++
#    runtime they need, cross-built for mipsel with -Os (tools/mipsel.sh into
#    build-mipsel); budget: 1 MiB for all of user space together. The kernel
#    modules are built against the build host's kernel headers (x86-64) and
#    stripped of debug information.
# 2. The libraries with a C interface must not need the C++ runtime
#    (check_c_libs.sh: readelf/nm).
# 3. Memory: RSS, PSS and private memory of hubcfgd and its two helper
#    processes (command worker, monitor) after a full start on the simulated
#    board, from a host build without sanitizers (build-footprint, -Os);
#    budget: 2 MiB of private memory for the three together.
#
# Prints the tables on every run; exits 1 when a budget or check fails.
set -e
cd "$(dirname "$0")/../.."
src=$PWD
here=$src/bench/footprint
rss=1
[ "${1:-}" = "--no-rss" ] && rss=0

flash_budget=1048576
private_budget=2097152
triple=mipsel-linux-gnu
status=0

tools/mipsel.sh build-mipsel >/dev/null
cross=$src/build-mipsel
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

stripped() {   # FILE -> bytes after strip --strip-all
  $triple-strip --strip-all -o "$tmp/s" "$1" && stat -c %s "$tmp/s"
}
needed() {     # FILE -> NEEDED entries, one a line
  $triple-readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p'
}

programs="hubcfgd lanbeacon"
libraries="libopcall libpalcore libpoolmgr liblists libclock libaddrconv libgbkconv libresolve"
total=0
runtime=""
echo "Flash footprint, mipsel -Os, stripped (bytes)"
printf '  %-22s %10s  %s\n' "file" "bytes" "C++ runtime needed"
for f in $(for p in $programs; do echo "bin/$p"; done) $(for l in $libraries; do echo "lib/$l.so"; done); do
  if [ ! -f "$cross/$f" ]; then
    printf '  %-22s %10s\n' "$(basename "$f")" "not built"
    continue
  fi
  size=$(stripped "$cross/$f")
  total=$((total + size))
  rt=$(needed "$cross/$f" | grep -E '^lib(stdc\+\+|gcc_s)' | tr '\n' ' ')
  runtime="$runtime $rt"
  printf '  %-22s %10d  %s\n' "$(basename "$f")" "$size" "${rt:--}"
done
for r in $(echo "$runtime" | tr ' ' '\n' | sort -u); do
  size=$(stripped "/usr/$triple/lib/$r")
  total=$((total + size))
  printf '  %-22s %10d  (C++ runtime)\n' "$r" "$size"
done
verdict=ok
[ "$total" -le "$flash_budget" ] || { verdict="OVER BUDGET"; status=1; }
printf '  %-22s %10d  budget %d: %s\n' "user space total" "$total" "$flash_budget" "$verdict"

echo "C interface libraries without the C++ runtime:"
libfiles=$(for l in $libraries; do [ -f "$cross/lib/$l.so" ] && echo "$cross/lib/$l.so"; done)
# shellcheck disable=SC2086
if sh "$here/check_c_libs.sh" $triple-readelf $triple-nm $libfiles; then
  echo "  ok"
else
  status=1
fi

echo "Kernel modules, x86-64 (build host's kernel headers), debug information stripped (bytes)"
kbuild=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)
if [ -n "$kbuild" ]; then
  cp -a "$src/kernel/bridge" "$tmp/bridge"
  for m in brarpguard brstormguard logindns; do
    if make -s -C "$kbuild" M="$tmp/bridge/$m" -j"$(nproc)" modules >"$tmp/kbuild.log" 2>&1; then
      strip --strip-debug -o "$tmp/m.ko" "$tmp/bridge/$m/$m.ko"
      printf '  %-22s %10d\n' "$m.ko" "$(stat -c %s "$tmp/m.ko")"
    else
      printf '  %-22s %10s\n' "$m.ko" "build failed"
      sed 's/^/    /' "$tmp/kbuild.log"
      status=1
    fi
  done
  for m in capwapif wtprelay; do
    printf '  %-22s %10s\n' "$m.ko" "not built"
  done
else
  echo "  no kernel headers (tools/deps.sh test)"
fi

if [ "$rss" = 1 ]; then
  host=$src/build-footprint
  cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=MinSizeRel -DHUB_SIZE_LINK=ON -DHUB_TESTS=OFF -DHUB_BENCH=OFF \
        -DHUB_FUZZ=OFF -DHUB_SANITIZE=OFF -DHUB_KERNEL_TESTS=OFF >/dev/null
  cmake --build "$host" -j"$(nproc)" >/dev/null
  echo "Memory after a full start on the simulated board (host build, -Os; KiB)"
  if board/sandbox --build "$host" --boot /usr/sbin/hubcfgd -- sh "$here/measure_rss.sh" "$private_budget" >"$tmp/rss" 2>&1; then
    cat "$tmp/rss"
  else
    cat "$tmp/rss"
    status=1
  fi
fi
exit $status
