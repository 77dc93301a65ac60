# Host side of a board test whose board session meets it through files in the
# board's state directory $state: the session writes its output to
# session.out, "board-STEP" when it is ready for STEP and "board-failed" when
# it failed. Source after setting state (and optionally console_lines, the
# console lines shown on failure, and board_wait_tries, the polls 0.1 s apart
# that wait_board makes).

# fail MESSAGE: the board session's output and the console's tail; exit 1.
fail() { echo "FAIL: $*"; echo "--- board session"; cat "$state/session.out" 2>/dev/null || true
         echo "--- console"; tail -n "${console_lines:-40}" "$state/console.log" 2>/dev/null || true; exit 1; }

# wait_board STEP: until the board session is ready for STEP.
wait_board() {
  local i=0
  while [ $i -lt "${board_wait_tries:-1200}" ]; do
    [ -e "$state/board-$1" ] && return 0
    [ -e "$state/board-failed" ] && fail "board side failed before $1"
    sleep 0.1; i=$((i + 1))
  done
  fail "board step $1 did not come"
}
