#!/usr/bin/env bash
# The battery judging a PC/SC terminal program by the card's record alone:
# our console on the vpcd slot passes; the same console with a kernel that
# never talks to the card, and a program that does nothing, fail.
#   pcsc_battery_test.sh BENCH_DIR   (NO_PIN_KERNEL: such a kernel)
# Exit 77 without a PC/SC service listing the vpcd slot.
set -euo pipefail
BENCH=$1
source "$(dirname "$0")/../pcsc/vpcd_slot.sh"
need_service
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; cat "$WORK/out" >&2; exit 1; }

only='^(default|dda|expired|cvm_signature|first_refuses_gpo_other_pdol|dda_issuer_certificate_expired_1999|afl_sfi_31)$'
# run_pcsc PROGRAM_BENCH_DIR: the battery's subset against that bench's console on the slot.
run_pcsc() {
  "$BENCH/emv-conformance" --only "$only" --setups "$BENCH/battery/setups" \
    --pcsc "SMARTCARD_READER='$slot' '$1/emv-console' --headless --script case.script" >"$WORK/out" 2>&1
}

wait_slot_empty
run_pcsc "$BENCH" || fail "our console through the slot did not pass"
grep -q "# 7 cases, 7 passed, 0 failed, 0 skipped" "$WORK/out" || fail "not every case ran and passed"

mkdir "$WORK/faulty"
cp "$BENCH/emv-console" "$BENCH/libSmartCard.so" "$WORK/faulty/"
cp "$NO_PIN_KERNEL" "$WORK/faulty/libemv_ker.so"
status=0
run_pcsc "$WORK/faulty" || status=$?
((status == 1)) || fail "a kernel that never reaches the card: exit $status, not 1"
grep -Eq '^default +0x10 +- +fail .*ac1: expected ARQC\+CDA, got none' "$WORK/out" ||
  fail "the faulty kernel's default case does not fail on the card's record"

status=0
"$BENCH/emv-conformance" --only '^default$' --pcsc true >"$WORK/out" 2>&1 || status=$?
((status == 1)) && grep -q "the card recorded nothing" "$WORK/out" || fail "a program that does nothing is not failed"
echo PASS
