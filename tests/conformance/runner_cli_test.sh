#!/usr/bin/env bash
# emv-conformance as a vendor meets it: arguments and benches it cannot use
# are errors (exit 2) rather than green runs, cases run side by side in their
# own folders, and a kernel that leaves the operator's wait unanswered fails
# at once rather than after the wait's time.
#   runner_cli_test.sh BENCH_DIR      (NO_PIN_KERNEL: a kernel that never asks for the PIN)
set -euo pipefail
BENCH=$1
runner=$BENCH/emv-conformance
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect STATUS TEXT ARGS...: the runner ends with STATUS and says TEXT.
expect() {
  local want=$1 text=$2 status=0
  shift 2
  "$runner" "$@" >"$WORK/out" 2>&1 || status=$?
  ((status == want)) || fail "emv-conformance $* ended with $status, not $want: $(tail -n 3 "$WORK/out")"
  grep -qF -- "$text" "$WORK/out" || fail "emv-conformance $* did not say \"$text\": $(tail -n 3 "$WORK/out")"
}

cp -r "$BENCH/battery" "$WORK/battery"
echo 'broken cards/x.json 0x10 ac1=SOMETIMES rule="none"' >>"$WORK/battery/battery.txt"
mkdir "$WORK/empty"

expect 2 "--only no-such-case matches no case" --only no-such-case
expect 2 "--only ( is no regular expression" --only "("
expect 2 "ac1: AAC, TC or ARQC" --battery "$WORK/battery"
expect 2 "the bench lacks" --bench "$WORK/empty"
expect 2 "no kernel library $WORK/none.so" --kernel "$WORK/none.so"
expect 2 "usage: emv-conformance" -j 0
expect 2 "usage: emv-conformance" --no-such-option

# Side by side, each case in a folder of its own, kept with --work.
expect 0 "# 2 cases, 2 passed, 0 failed, 0 skipped" -j2 --only '^(dda|cda)$' --work "$WORK/run"
for name in dda cda; do
  grep -q "^command .* GENERATE-AC" "$WORK/run/cases/$name/card-record.txt" || fail "no card record of $name"
done

# A kernel that never asks for the PIN: caught in an ordinary case by the
# console's log, and the close-at-PIN case ends as soon as the result shows.
expect 1 "pin: expected asked, got not-asked" --kernel "$NO_PIN_KERNEL" --only '^default$'
began=$SECONDS
expect 1 "the kernel ended the transaction without asking for the PIN" --kernel "$NO_PIN_KERNEL" --only '^cancel_at_pin$'
((SECONDS - began < 15)) || fail "the close-at-PIN case took $((SECONDS - began)) s"
echo PASS
