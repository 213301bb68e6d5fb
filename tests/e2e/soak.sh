#!/usr/bin/env bash
# Soak: one headless console runs TRANSACTIONS transactions back to back on
# the virtual card, then another runs CYCLES init/uninit cycles. After the
# first 50 (or 10 cycles) its resident memory may grow by at most 1 MiB and
# its open descriptors and threads not at all.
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

soak_transactions() {
  driver_start SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0
  send init
  run_transaction "$STEP_TIMEOUT"
  nap 0.3
  IDLE_THREADS=$(proc_field Threads)
  local started=$EPOCHREALTIME warm
  for ((i = 2; i <= TRANSACTIONS; i++)); do
    settle
    run_transaction "$STEP_TIMEOUT" || { echo "FAIL: transaction $i" >&2; exit 1; }
    if ((i == WARM_TRANSACTIONS)); then settle; warm=$(sample); fi
  done
  local ended=$EPOCHREALTIME
  settle
  compare "after $WARM_TRANSACTIONS..$TRANSACTIONS transactions" "$warm" "$(sample)"
  send uninit
  driver_finish 30 || { echo "FAIL: console exit code $?" >&2; failed=1; }
  # The first transaction, with the libraries' first use, is not timed.
  awk -v n="$((TRANSACTIONS - 1))" -v t0="$started" -v t1="$ended" \
    'BEGIN { printf "%d transactions in %.2f s: %.1f transactions per second\n", n, t1 - t0, n / (t1 - t0) }'
  local ends
  ends=$(grep -c '^STEP: end$' "$WORK/trace")
  [[ $ends == "$TRANSACTIONS" ]] || { echo "FAIL: $ends runs ended, not $TRANSACTIONS" >&2; failed=1; }
}

# Cycles leave no trace of their own: a transaction after some of them
# shows that every command before it has been carried out. Both samples are
# taken in the same state, with the libraries loaded, after such a run.
soak_cycles() {
  driver_start SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0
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
