#!/bin/bash
# tools/run.sh and board/sandbox refuse unknown options and products with
# their usage text and exit status 2, before building or booting anything.
# Usage: options_test.sh BUILD_DIR
set -u
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
pass=0 fail=0
run_usage="usage: tools/run.sh [--product NAME] [--state DIR] [--fresh] [--watch] [--lan NAME]
products: ap-dual ap-single"
sandbox_usage="usage: board/sandbox [--build DIR] [--state DIR] [--fresh] [--product NAME] [--boot CMD] [--watch] [--uncalibrated] [--lan NAME] -- COMMAND [ARG...]"

# expect WANT_FIRST_LINE USAGE COMMAND...: status 2, nothing on stdout, on
# stderr the complaint followed by the usage text.
expect() {
  local first=$1 usage=$2; shift 2
  local o e out err rc
  o=$(mktemp) e=$(mktemp)
  "$@" >"$o" 2>"$e"; rc=$?
  out=$(cat "$o") err=$(cat "$e")
  rm -f "$o" "$e"
  local want="$first"$'\n'"$usage"
  if [ "$rc" = 2 ] && [ -z "$out" ] && [ "$err" = "$want" ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    echo "FAILED: $*: status $rc, stdout '$out', stderr:"; echo "$err"
  fi
}

while IFS='|' read -r first args; do
  # shellcheck disable=SC2086
  expect "$first" "$run_usage" "$src/tools/run.sh" $args
done <<'TABLE'
run.sh: unknown option '--bogus'|--bogus
run.sh: unknown option 'sh'|sh
run.sh: unknown option '--build'|--build x
run.sh: unknown product 'ap-triple'|--product ap-triple
run.sh: unknown product '../ap-dual'|--fresh --product ../ap-dual
run.sh: --product needs a value|--product
run.sh: --state needs a value|--fresh --state
run.sh: --lan needs a value|--lan
run.sh: bad segment name 'a/b'|--lan a/b
TABLE

products="(products: ap-dual ap-single)"
while IFS='|' read -r first args; do
  # shellcheck disable=SC2086
  expect "$first" "$sandbox_usage" "$src/board/sandbox" --build "$build" $args
done <<TABLE
sandbox: unknown option --bogus|--bogus -- true
sandbox: unknown option -x|-x true
sandbox: unknown product ap-triple $products|--product ap-triple -- true
sandbox: unknown product ../products/ap-dual|--product ../products/ap-dual -- true
sandbox: --boot needs a value|--boot
sandbox: --lan needs a value|--lan
sandbox: bad segment name a/b (letters, digits, '-', '_', '.'; at most 64)|--lan a/b -- true
sandbox: bad segment name x$(printf '%065d' 0) (letters, digits, '-', '_', '.'; at most 64)|--lan x$(printf '%065d' 0) -- true
TABLE
# A product from the environment is checked the same way.
expect "sandbox: unknown product nope $products" "$sandbox_usage" \
  env BOARD_PRODUCT=nope "$src/board/sandbox" --build "$build" -- true

lan_usage="usage: board/lan [--build DIR] NAME [--ip ADDR/PREFIX] -- COMMAND [ARG...]
       board/lan [--build DIR] NAME --capture FILE [-- COMMAND [ARG...]]
       board/lan [--build DIR] --frames FILE | --dests FILE"
while IFS='|' read -r first args; do
  # shellcheck disable=SC2086
  expect "$first" "$lan_usage" "$src/board/lan" --build "$build" $args
done <<TABLE
lan: bad segment name a/b (letters, digits, '-', '_', '.'; at most 64)|a/b -- true
lan: bad segment name x$(printf '%065d' 0) (letters, digits, '-', '_', '.'; at most 64)|x$(printf '%065d' 0) -- true
lan: unknown option --bogus|seg --bogus -- true
lan: --ip needs a value|seg --ip
lan: --capture takes no --ip|seg --ip 10.0.0.1/24 --capture f
TABLE

echo "$pass passed, $fail failed"
test "$fail" = 0
