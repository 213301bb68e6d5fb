#!/usr/bin/env bash
# A headless session of TRANSACTIONS transactions on the virtual card, paced
# only by the script's own waits, with a journal. The pane fills after a few
# transactions; the waits, the standard-error mirror and the journal must
# still see every one of them to the end.
#   session.sh BENCH_DIR [TRANSACTIONS]
set -euo pipefail
BENCH=$(cd "$1" && pwd)
TRANSACTIONS=${2:-20}
STEP_TIMEOUT=${STEP_TIMEOUT:-30}  # seconds a wait may take; generous for sanitizer builds

[[ -x $BENCH/emv-console && -e $BENCH/libemv_ker.so && -e $BENCH/libSmartCard.so ]] || {
  echo "SKIP: the bench has no console or no stand-in libraries"
  exit 77
}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# The built-in virtual reader, whatever a PC/SC service lists. The amount
# and the PIN are given once the run's events exist ("Please insert card"),
# before the kernel asks: no operator delay in the run.
{
  echo init
  echo "wait \"Init_EMVKernel() ok.\" $STEP_TIMEOUT"
  for ((i = 1; i <= TRANSACTIONS; i++)); do
    echo start
    echo "wait \"Please insert card\" $STEP_TIMEOUT"
    echo amount
    echo pin
    echo "wait \"Start_EmvExamle() result is ok.\" $STEP_TIMEOUT"
  done
  echo uninit
} >"$WORK/script"

started=$EPOCHREALTIME
code=0
(cd "$BENCH" && exec env SMARTCARD_READER=virtual SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0 ./emv-console --headless \
    --script "$WORK/script" --journal "$WORK/journal" --pane-file "$WORK/pane" \
    >"$WORK/stdout" 2>"$WORK/stderr") || code=$?
ended=$EPOCHREALTIME
((code == 0)) || { fail "console exit code $code"; tail -n 20 "$WORK/stderr" >&2; }

count() { grep -c -F "$1" "$2" || true; }
results=$(count "EMV result = " "$WORK/journal")
[[ $results == "$TRANSACTIONS" ]] || fail "the journal holds $results results, not $TRANSACTIONS"
ends=$(count "Start_EmvExamle() result is ok." "$WORK/journal")
[[ $ends == "$TRANSACTIONS" ]] || fail "the journal holds $ends run ends, not $TRANSACTIONS"
mirrored=$(count "EMV result = " "$WORK/stderr")
[[ $mirrored == "$TRANSACTIONS" ]] || fail "standard error shows $mirrored results, not $TRANSACTIONS"
grep -q -F "Emv uninit" "$WORK/journal" || fail "the journal does not reach the end of the session"

# The pane keeps its 9999 characters; the journal has much more.
pane_bytes=$(stat -c %s "$WORK/pane")
journal_bytes=$(stat -c %s "$WORK/journal")
((pane_bytes <= 9999)) || fail "the pane holds $pane_bytes bytes"
if ((TRANSACTIONS >= 10 && journal_bytes <= pane_bytes)); then fail "the journal is no longer than the pane"; fi

awk -v n="$TRANSACTIONS" -v t0="$started" -v t1="$ended" -v j="$journal_bytes" -v p="$pane_bytes" \
  'BEGIN { printf "%d transactions in %.2f s (%.1f per second); journal %d bytes, pane %d bytes\n", n, t1 - t0, n / (t1 - t0), j, p }'
exit "$failed"
