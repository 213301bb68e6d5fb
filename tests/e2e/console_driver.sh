# Sourced by the end-to-end scripts: runs a headless console fed through a
# FIFO and follows its kernel trace, so that progress never depends on the
# log pane (which stops taking text once its 10,000 bytes are full).
#
# Needs: BENCH (a ready bench directory), WORK (a scratch directory).

EXIT_SKIP=77
CONSOLE_OPTIONS=()

# Starts the console in $BENCH; operator commands go to fd $CMD, trace
# lines come from fd $TRACE. Extra environment can be given as arguments,
# extra console options in the array CONSOLE_OPTIONS.
driver_start() {
  mkfifo "$WORK/commands"
  : >"$WORK/trace"
  local options=("${CONSOLE_OPTIONS[@]}")
  (cd "$BENCH" && exec env EMV_KERNEL_TRACE="$WORK/trace" "$@" ./emv-console --headless \
      --pane-file "$WORK/pane" "${options[@]}" <"$WORK/commands" >"$WORK/stdout" 2>"$WORK/stderr") &
  CONSOLE_PID=$!
  exec {CMD}>"$WORK/commands"
  exec {TRACE}< <(exec tail --pid="$CONSOLE_PID" -n +1 -f "$WORK/trace")
  TAIL_PID=$!
  # A pipe nobody writes to: read -t on it sleeps without a fork.
  exec {NAP}<> <(:)
}

send() { printf '%s\n' "$@" >&"$CMD"; }

nap() { read -r -t "$1" -u "$NAP" _ || true; }

# Reads trace lines until one equals $1; false after $2 seconds of silence.
await_step() {
  local line
  while read -r -t "$2" -u "$TRACE" line; do
    [[ $line == "$1" ]] && return 0
  done
  return 1
}

proc_field() {  # proc_field NAME: a field of /proc/PID/status (kB for sizes)
  local key value rest
  while read -r key value rest; do
    [[ $key == "$1:" ]] && { echo "$value"; return; }
  done <"/proc/$CONSOLE_PID/status"
}

open_fds() {
  local fds=("/proc/$CONSOLE_PID/fd/"*)
  echo "${#fds[@]}"
}

# Waits up to $2 seconds for the thread count to come down to $1 (a
# finished transaction's worker thread leaving).
await_threads() {
  local deadline=$((SECONDS + $2))
  while (($(proc_field Threads) > $1)); do
    ((SECONDS > deadline)) && return 1
    nap 0.001
  done
}

# Closes the console and returns its exit code; kills it after $1 seconds.
driver_finish() {
  send close
  exec {CMD}>&-
  local waited=0
  while kill -0 "$CONSOLE_PID" 2>/dev/null && ((waited < $1 * 100)); do
    nap 0.01
    waited=$((waited + 1))
  done
  if kill -0 "$CONSOLE_PID" 2>/dev/null; then
    echo "console did not end within $1 s" >&2
    kill -9 "$CONSOLE_PID"
  fi
  local code=0
  wait "$CONSOLE_PID" || code=$?
  kill "$TAIL_PID" 2>/dev/null || true
  return "$code"
}

# One transaction: start, then amount and PIN once the kernel runs (its
# events exist by then, so they may be set before the callbacks wait).
run_transaction() {
  send start
  await_step "STEP: start" "$1" || { echo "transaction did not start" >&2; return 1; }
  send amount pin
  await_step "STEP: end" "$1" || { echo "transaction did not end" >&2; return 1; }
}
