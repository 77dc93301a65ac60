#!/bin/sh
# An outside program builds against what the build publishes for clients of
# libcloudsdk (build/include and its pkg-config file) with a plain C compiler,
# and the public header compiles as C++ as well.
#   client_build_test.sh CC CXX BUILD EXAMPLE_SOURCE
set -eu
cc=$1 cxx=$2 build=$3 example=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PKG_CONFIG_PATH="$build/lib/pkgconfig"
cflags=$(pkg-config --cflags libcloudsdk)
libs=$(pkg-config --libs libcloudsdk)
[ -f "$build/lib/libcloudsdk.a" ] || { echo "FAIL: no $build/lib/libcloudsdk.a"; exit 1; }
[ -f "$build/include/cloudsdk.h" ] || { echo "FAIL: no $build/include/cloudsdk.h"; exit 1; }
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -pedantic -o "$tmp/example" "$example" $cflags $libs
for std in c++98 c++11 c++20; do
  printf '#include "cloudsdk.h"\nint main() { return zenc_get_response(0, 0) == CLOUD_ERR_PARAM ? 0 : 1; }\n' > "$tmp/h.cpp"
  # shellcheck disable=SC2086
  "$cxx" -std=$std -Wall -Wextra -Werror -pedantic -c -o "$tmp/h.o" "$tmp/h.cpp" $cflags
done
# The library brings no C++ runtime of its own: only cJSON, threads and C.
if ! printf '%s' "$libs" | grep -q -- -fsanitize; then
  undefined=$(nm -u "$build/lib/libcloudsdk.a" | awk '{print $2}' | grep -E '^(_Z|__cxa|__gxx)' |
              grep -v '^_ZN8cloudsdk' || true)
  [ -z "$undefined" ] || { echo "FAIL: C++ runtime symbols: $undefined"; exit 1; }
fi
echo "example client built with -I $build/include and pkg-config; header compiles as C and C++"
