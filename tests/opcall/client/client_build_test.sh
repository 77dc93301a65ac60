#!/bin/sh
# Builds the C client with nothing but what the build publishes for clients
# (build/include and the pkg-config file of libopcall), and runs it.
#   client_build_test.sh CC BUILD SOURCE_DIR
# HUB_EMULATOR, when set, runs the client (a cross-build's user-mode emulator);
# HUB_CC_FLAGS are the compiler's own flags (a cross-compiling clang's target).
set -eu
cc=$1 build=$2 src=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PKG_CONFIG_PATH="$build/lib/pkgconfig"
cflags=$(pkg-config --cflags libopcall)
libs=$(pkg-config --libs libopcall)
# One include directory, the build's own.
includes=$(printf '%s\n' $cflags | grep '^-I' || true)
if [ "$(printf '%s\n' "$includes" | wc -l)" -ne 1 ] || [ "$(cd "${includes#-I}" && pwd -P)" != "$(cd "$build/include" && pwd -P)" ]; then
  echo "FAIL: include directories '$includes', want only $build/include"
  exit 1
fi
# shellcheck disable=SC2086
"$cc" ${HUB_CC_FLAGS:-} -std=c11 -Wall -Wextra -Werror -o "$tmp/client" "$src/client.c" $cflags $libs
# shellcheck disable=SC2086
out=$(LD_LIBRARY_PATH="$build/lib" ASAN_OPTIONS=detect_leaks=0 ${HUB_EMULATOR:-} "$tmp/client")
[ "$out" = "client ok" ] || { echo "FAIL: client printed '$out'"; exit 1; }
echo "client built with -I $build/include and pkg-config, and ran"
