#!/bin/sh
# Builds the system and boots it on the simulated board, leaving a shell on the board.
# Usage: tools/run.sh [--product NAME] [--state DIR] [--fresh] [--watch] [--lan NAME]
set -e
cd "$(dirname "$0")/.."
usage() {
  echo "usage: tools/run.sh [--product NAME] [--state DIR] [--fresh] [--watch] [--lan NAME]" >&2
  echo "products: $(ls board/products | tr '\n' ' ' | sed 's/ $//')" >&2
  exit 2
}
refuse() { echo "run.sh: $*" >&2; usage; }
# The arguments are checked before anything is installed or built.
n=$#
i=0
while [ $i -lt $n ]; do
  opt=$1; shift; i=$((i + 1))
  case $opt in
    --product|--state|--lan)
      [ $i -lt $n ] || refuse "$opt needs a value"
      val=$1; shift; i=$((i + 1))
      if [ "$opt" = --product ]; then
        case $val in */*|.*|"") refuse "unknown product '$val'" ;; esac
        [ -f "board/products/$val/config.ox" ] || refuse "unknown product '$val'"
      fi
      if [ "$opt" = --lan ]; then
        case $val in ""|*[!A-Za-z0-9._-]*) refuse "bad segment name '$val'" ;; esac
        [ ${#val} -le 64 ] || refuse "bad segment name '$val'"
      fi
      set -- "$@" "$opt" "$val" ;;
    --fresh|--watch) set -- "$@" "$opt" ;;
    -h|--help) usage ;;
    *) refuse "unknown option '$opt'" ;;
  esac
done
tools/deps.sh run
cmake -S . -B build -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DHUB_SANITIZE=OFF -DHUB_FUZZ=OFF -DHUB_KERNEL_TESTS=OFF -DHUB_TESTS=OFF -DHUB_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
# The session waits until the daemon serves before it shows the prompt.
exec board/sandbox --build build --boot /usr/sbin/hubcfgd "$@" -- board-shell /bin/bash -i
