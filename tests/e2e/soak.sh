#!/usr/bin/env bash
# Soak: one headless console runs TRANSACTIONS transactions back to back on
# the virtual card, paced by its script's own waits and kept in a journal,
# then another runs CYCLES init/uninit cycles. After the first 50 (or 10
# cycles) its resident memory may grow by at most 1 MiB and its open
# descriptors and threads not at all.
#   soak.sh BENCH_DIR [TRANSACTIONS [CYCLES]]
# SOAK_RSS_TOLERANCE_KB=none leaves memory unchecked: sanitizers keep freed
# memory and unloaded libraries' shadow on purpose.
set -euo pipefail
BENCH=$(cd "$1" && pwd)
TRANSACTIONS=${2:-1000}
CYCLES=${3:-100}
WARM_TRANSACTIONS=50
WARM_CYCLES=10
RSS_TOLERANCE_KB=${SOAK_RSS_TOLERANCE_KB:-1024}
STEP_TIMEOUT=${STEP_TIMEOUT:-30}  # seconds; generous for sanitizer builds

source "$(dirname "$0")/console_driver.sh"
[[ -x $BENCH/emv-console && -e $BENCH/libemv_ker.so && -e $BENCH/libSmartCard.so ]] || {
  echo "SKIP: the bench has no console or no stand-in libraries"
  exit "$EXIT_SKIP"
}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0

sample() { echo "$(proc_field VmRSS) $(open_fds) $(proc_field Threads)"; }

# compare WHAT "rss fds threads" "rss fds threads"
compare() {
  local -a warm=($2) last=($3)
  echo "$1: resident ${warm[0]} -> ${last[0]} kB, descriptors ${warm[1]} -> ${last[1]}," \
       "threads ${warm[2]} -> ${last[2]}"
  local rss_grew=0
  [[ $RSS_TOLERANCE_KB != none ]] && ((last[0] - warm[0] > RSS_TOLERANCE_KB)) && rss_grew=1
  if ((rss_grew || last[1] > warm[1] || last[2] > warm[2])); then
    echo "FAIL: $1 grew" >&2
    failed=1
  fi
}

# The worker of a finished transaction must be gone before the next start,
# or the console refuses the start while the old events still exist.
settle() {
  await_threads "$IDLE_THREADS" "$STEP_TIMEOUT" || { echo "FAIL: worker thread stays" >&2; exit 1; }
}

# Script lines for $1 transactions: the amount and the PIN go in once the
# run's events exist, and the next start only after the run has ended.
send_transactions() {
  local i
  for ((i = 0; i < $1; i++)); do
    send start "wait \"Please insert card\" $STEP_TIMEOUT" amount pin \
      "wait \"Start_EmvExamle() result is ok.\" $STEP_TIMEOUT"
  done
}

# Reads the journal until $1 results are in; false after $STEP_TIMEOUT
# seconds of silence. A result line is ended by the legend's next line at
# once, where a run's last line waits for the next message to end it.
RESULTS=0
await_results() {
  local line
  while ((RESULTS < $1)); do
    read -r -t "$STEP_TIMEOUT" -u "$JOURNAL" line || return 1
    [[ $line == "EMV result = "* ]] && RESULTS=$((RESULTS + 1))
  done
  return 0
}

# Sent in batches, so that the script waiting in the console's input stays
# small next to what is measured. The console's own waits keep each start
# behind the end of the run before it.
run_transactions_until() {
  local batch
  while ((RESULTS < $1)); do
    batch=$(($1 - RESULTS < 50 ? $1 - RESULTS : 50))
    send_transactions "$batch"
    await_results $((RESULTS + batch)) || { echo "FAIL: transaction $((RESULTS + 1))" >&2; exit 1; }
  done
}

soak_transactions() {
  : >"$WORK/journal"
  CONSOLE_OPTIONS=(--journal "$WORK/journal")
  driver_start SMARTCARD_READER=virtual SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0
  CONSOLE_OPTIONS=()
  exec {JOURNAL}< <(exec tail --pid="$CONSOLE_PID" -n +1 -f "$WORK/journal")
  send init "wait \"Init_EMVKernel() ok.\" $STEP_TIMEOUT"
  run_transactions_until 1
  nap 0.3
  IDLE_THREADS=$(proc_field Threads)
  local started=$EPOCHREALTIME warm
  run_transactions_until "$WARM_TRANSACTIONS"
  settle
  warm=$(sample)
  run_transactions_until "$TRANSACTIONS"
  local ended=$EPOCHREALTIME
  settle
  compare "after $WARM_TRANSACTIONS..$TRANSACTIONS transactions" "$warm" "$(sample)"
  send uninit
  driver_finish 30 || { echo "FAIL: console exit code $?" >&2; failed=1; }
  # The first transaction, with the libraries' first use, is not timed.
  awk -v n="$((TRANSACTIONS - 1))" -v t0="$started" -v t1="$ended" \
    'BEGIN { printf "%d transactions in %.2f s: %.1f transactions per second\n", n, t1 - t0, n / (t1 - t0) }'
  local results
  results=$(grep -c -F 'EMV result = ' "$WORK/journal" || true)
  [[ $results == "$TRANSACTIONS" ]] || { echo "FAIL: the journal holds $results results, not $TRANSACTIONS" >&2; failed=1; }
}

# Cycles leave no trace of their own: a transaction after some of them
# shows that every command before it has been carried out. Both samples are
# taken in the same state, with the libraries loaded, after such a run.
soak_cycles() {
  driver_start SMARTCARD_READER=virtual SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0
  local warm
  for ((i = 1; i <= CYCLES; i++)); do
    send init uninit
    if ((i == WARM_CYCLES || i == CYCLES)); then
      send init
      run_transaction "$STEP_TIMEOUT" || { echo "FAIL: transaction after cycle $i" >&2; exit 1; }
      if ((i == WARM_CYCLES)); then nap 0.3; IDLE_THREADS=$(proc_field Threads); fi
      settle
      if ((i == WARM_CYCLES)); then warm=$(sample); fi
      if ((i == CYCLES)); then compare "after $WARM_CYCLES..$CYCLES init/uninit cycles" "$warm" "$(sample)"; fi
      send uninit
    fi
  done
  driver_finish 30 || { echo "FAIL: console exit code $?" >&2; failed=1; }
}

soak_transactions
rm -f "$WORK/commands"
soak_cycles
exit "$failed"
