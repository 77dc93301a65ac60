# Sourced by the benchmark run scripts, from the repository root.
# bench_build DIR JOBS [TARGET...]: configures DIR as a release build without
# sanitizers, fuzzers or tests, builds the targets (all when none is named)
# and sets build to DIR's absolute path.
bench_build() {
  dir=$1 jobs=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DHUB_SANITIZE=OFF -DHUB_FUZZ=OFF -DHUB_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
  if [ $# -gt 0 ]; then set -- --target "$@"; fi
  cmake --build "$dir" "$@" -j"$jobs" >/dev/null
  build=$(cd "$dir" && pwd)
}
