#!/usr/bin/env bash
# The console in a real window on Xvfb: the operator clicks "Emv init",
# "Emv Start", "Get Amount" -> OK, "Get Crypt PIN" -> OK and, once the
# transaction is over, closes the window with its close box. The pane's
# bytes must be exactly those of one whole transaction and the shut-down.
#   window_test.sh BENCH_DIR OUTPUT_DIR SEND_CLOSE_BOX
# Leaves OUTPUT_DIR/main_dialog.png, the main dialog after the run.
set -euo pipefail
BENCH=$(cd "$1" && pwd)
OUTPUT=$2
SEND_CLOSE_BOX=$3
STEP_TIMEOUT=${STEP_TIMEOUT:-30}
SETTLE=0.5  # for a callback to log its waiting line after the kernel's step

skip() { echo "SKIP: $*"; exit 77; }
command -v Xvfb >/dev/null || skip "no Xvfb"
command -v xdotool >/dev/null || skip "no xdotool"
[[ -x $SEND_CLOSE_BOX ]] || skip "no close-box helper"
[[ -x $BENCH/emv-console && -e $BENCH/libemv_ker.so && -e $BENCH/libSmartCard.so ]] ||
  skip "the bench has no console or no stand-in libraries"

WORK=$(mktemp -d)
XVFB_PID=
CONSOLE_PID=
cleanup() {
  [[ -n $CONSOLE_PID ]] && kill -9 "$CONSOLE_PID" 2>/dev/null || true
  [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy of the bench: the window run must not depend on the build tree.
mkdir "$WORK/bench"
cp -R "$BENCH"/{emv-console,libemv_ker.so,libSmartCard.so,reader.txt,test_ttype14.cfg} "$WORK/bench/"

source "$(dirname "$0")/x_window.sh"
x_start

: >"$WORK/trace"
(cd "$WORK/bench" && exec env EMV_KERNEL_TRACE="$WORK/trace" SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0 \
  ./emv-console --pane-file "$WORK/pane" >"$WORK/stdout" 2>"$WORK/stderr") &
CONSOLE_PID=$!

await_step() {
  timeout "$STEP_TIMEOUT" grep -q -m1 -x "STEP: $1" <(tail --pid="$CONSOLE_PID" -n +1 -f "$WORK/trace") || fail "no kernel step \"$1\""
}
tasks() { ls "/proc/$CONSOLE_PID/task"; }
# Waits until "Emv init" has loaded both libraries.
await_loaded() {
  local deadline=$((SECONDS + STEP_TIMEOUT))
  until grep -q libemv_ker.so "/proc/$CONSOLE_PID/maps" && grep -q libSmartCard.so "/proc/$CONSOLE_PID/maps"; do
    ((SECONDS < deadline)) || fail "\"Emv init\" did not load the libraries"
    sleep 0.05
  done
}

# Opens an entry dialog from the main one and confirms it with OK.
confirm_entry() {  # confirm_entry "Dialog caption" x y cx cy (its button)
  click "$MAIN" "${@:2}"
  local entry
  entry=$(find_window "$1") || true
  [[ -n $entry ]] || fail "$1 did not open"
  click "$entry" 205 161 50 14  # IDOK
  await_no_window "$1"
}

MAIN=$(find_window "Dialog Main") || true
[[ -n $MAIN ]] || fail "the main dialog did not show: $(cat "$WORK/stderr")"

click "$MAIN" 7 7 50 14  # Emv init
await_loaded
sleep "$SETTLE"
tasks >"$WORK/tasks.idle"
click "$MAIN" 7 22 50 14  # Emv Start
await_step "transaction data"
# The transaction's worker: the thread that came with "Emv Start".
WORKER=$(tasks | grep -vxFf "$WORK/tasks.idle" || true)
[[ -n $WORKER ]] || fail "no worker thread for the transaction"
sleep "$SETTLE"
confirm_entry "Dialog Get Amount" 7 55 50 14
await_step "cardholder verification"
sleep "$SETTLE"
confirm_entry "Dialog Get Crypt PIN" 7 38 50 14
await_step "end"
# The worker thread's last act is the line "Start_EmvExamle() result is ok.".
deadline=$((SECONDS + STEP_TIMEOUT))
for task in $WORKER; do
  while [[ -e /proc/$CONSOLE_PID/task/$task ]]; do
    ((SECONDS < deadline)) || fail "the transaction's thread did not end"
    sleep 0.05
  done
done
sleep "$SETTLE"  # the pane's repaint

mkdir -p "$OUTPUT"
import -window "$MAIN" "$OUTPUT/main_dialog.png" 2>/dev/null || echo "no screenshot (ImageMagick missing?)"

"$SEND_CLOSE_BOX" "$MAIN" || fail "cannot send the close box"
code=0
timeout "$STEP_TIMEOUT" tail --pid="$CONSOLE_PID" -f /dev/null || fail "the console did not end after the close box"
wait "$CONSOLE_PID" || code=$?
CONSOLE_PID=
((code == 0)) || fail "exit code $code: $(cat "$WORK/stderr")"

expected() {
  local legend=(
    "\tAC1:                       " "\t  0x00 - approved          " "\t  0x01 - force accept      "
    "\t  0x02 - decline           " "\t  0x03 - abort             " "\t  0x04 - capture           "
    "\t  0x05 - decline & advice  " "\tAC2:                       " "\t  0x10 - approved          "
    "\t  0x11 - force accept      " "\t  0x12 - decline           " "\t  0x13 - reversal          "
    "\t  0x14 - abort + reversal  " "\t  0x15 - capture           " "\t  0x16 - capture & reversal"
    "\t  0x17 - approved     + advice" "\t  0x18 - force accept + advice" "\t  0x19 - decline      + advice"
    "\tOther:                     " "\t  0x55 - NotAccepted       " "\t  0x66 - Card Error.       ")
  local lines=(
    "IDC_BUTTON_EMVINIT" "Opening of reader:Virtual EMV Reader 0" "reader opened OK" "Init_EMVKernel() ok."
    "Start Emv Kernel..." "Please insert card" "" "Start EMV Transaction..." "" "emv_fSelLang..."
    "emv_fAppSelected()..." "emv_fSelectAccount..." "emv_fAttGetTrData..."
    "emv_fGetTrData() Start waiting of hEvent_GetAmount..." "IDC_BUTTON_GET_AMOUNT" "Amount = 1234500"
    "emv_fGetTrData() End wait hEvent_GetAmount..." "PAN = 9990010000000010"
    "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." "IDC_BUTTON_GET_CRYPT_PIN"
    "Crypt Pin = 5C0E9A7B3D1F2468" "emv_fGetCryptPin() End wait hEvent_GetCryptPin..."
    "emv_fGetCryptPin...emv_fViewPinRes" "emv_fHostSwop..." "EMV result = 16" "EMV result can be:"
    "${legend[@]}" "Transaction Type = 00" "Amount = 000000100000" "Currency = 0840" "Please remove card" ""
    "Start_EmvExamle() result is ok." "Emv uninit...")
  local line
  for line in "${lines[@]}"; do printf '\r\n%b' "$line"; done
}
if ! cmp -s <(expected) "$WORK/pane"; then
  echo "FAIL: the pane differs from one whole transaction (expected, then got):" >&2
  diff <(expected | tr '\r' '~') <(tr '\r' '~' <"$WORK/pane") >&2 || true
  exit 1
fi
echo "window run ok; screenshot in $OUTPUT/main_dialog.png"
