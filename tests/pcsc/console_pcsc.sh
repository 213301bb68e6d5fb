#!/usr/bin/env bash
# The console, headless, with libSmartCard.so choosing between its built-in
# virtual reader and PC/SC readers. Usage: console_pcsc.sh CASE BENCH_DIR EMV_VCARD
#   transaction   emv-vcard in the vpcd slot, inserted while the console waits:
#                 waiting dots, a whole transaction, the removal prompt ended
#                 by stopping emv-vcard; the log as on the built-in reader
#   pulled_out    emv-vcard taken out in the middle of the transaction: a card
#                 error, and the console goes on
#   no_service    no PC/SC service: the built-in reader runs the transaction
#   no_reader     PC/SC forced but no such reader: "Card reader not found!"
#   restart       the service restarted between two runs: the second finds
#                 the card inserted after it without "Emv UnInit" + "Emv init"
#   restart_mid_transaction
#                 the service killed and started again while the kernel waits
#                 for the PIN, the card put back: a card error, a removal
#                 prompt that ends by itself (the card is another insertion),
#                 and the next run on the same "Emv init" has its result
#   swap          the card taken out and another put in at once during the
#                 removal prompt: the prompt ends with the second card in
#   hung_close    closing while the reader's poll is in a call to a hung
#                 service (SIGSTOP): the console still ends within its bound
# Exit 77: the case needs the PC/SC service with vpcd and there is none, or
# (restart, restart_mid_transaction, hung_close) it was not started by
# scripts/pcscd.sh. KEEP_WORK=DIR keeps the runs' folders (panes, outputs)
# in DIR.
set -uo pipefail
case_name=$1
bench=$2
vcard=$3
source "$(dirname "$0")/vpcd_slot.sh"
pcscd_script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/pcscd.sh
vcard_pid=
console_pid=

work=$(mktemp -d)
cleanup() {
  "$pcscd_script" resume
  [[ -n $vcard_pid ]] && kill "$vcard_pid" 2>/dev/null && wait "$vcard_pid" 2>/dev/null
  [[ -n $console_pid ]] && kill "$console_pid" 2>/dev/null
  [[ -n ${KEEP_WORK:-} ]] && cp -r "$work" "$KEEP_WORK"; rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in "$work"/run-*/{stdout,stderr}.txt; do [[ -f $f ]] && { echo "--- $f"; tr -d '\r' <"$f" | tail -60; }; done
  exit 1
}


# A client socket where no service listens: the client library then finds
# no service, whatever runs on the machine.
no_service_env() { echo "PCSCLITE_CSOCK_NAME=$work/no-pcscd.comm"; }

# Runs the console in a fresh copy of the bench: start_console NAME SCRIPT [VAR=VALUE...].
# Its stdout, stderr (the pane's mirror) and pane file are left in $work/run-NAME.
start_console() {
  local name=$1 script=$2
  shift 2
  local dir=$work/run-$name
  cp -r "$bench" "$dir"
  printf '%s\n' "$script" >"$dir/test.script"
  (cd "$dir" && exec env QT_QPA_PLATFORM=offscreen "$@" timeout 120 ./emv-console --headless \
      --script test.script --pane-file pane.txt >stdout.txt 2>stderr.txt) &
  console_pid=$!
}

finish_console() {
  wait "$console_pid"
  local rc=$?
  console_pid=
  return $rc
}

run_console() {
  start_console "$@"
  finish_console
}

# Runs the console in a fresh copy of the bench on commands the test writes
# as it goes (say LINE...), through a FIFO: start_console_reading NAME [VAR=VALUE...].
start_console_reading() {
  local name=$1
  shift
  local dir=$work/run-$name
  cp -r "$bench" "$dir"
  mkfifo "$dir/commands"
  (cd "$dir" && exec env QT_QPA_PLATFORM=offscreen "$@" timeout 120 ./emv-console --headless \
      --pane-file pane.txt <commands >stdout.txt 2>stderr.txt) &
  console_pid=$!
  exec 8>"$dir/commands"
}
say() { printf '%s\n' "$@" >&8; }

# Waits until the console's pane shows text, looking every STEP seconds
# (default 0.1): wait_for_pane NAME TEXT SECONDS [STEP].
wait_for_pane() {
  local file=$work/run-$1/stderr.txt step=${4:-0.1}
  local deadline=$((SECONDS + $3))
  while ((SECONDS < deadline)); do
    grep -qF "$2" "$file" 2>/dev/null && return 0
    sleep "$step"
  done
  grep -qF "$2" "$file" 2>/dev/null
}

pane() { tr -d '\r' <"$work/run-$1/pane.txt"; }
# The pane as mirrored so far, while the console still runs.
mirror() { tr -d '\r' <"$work/run-$1/stderr.txt"; }

# How often the console's pane (mirrored to stderr) shows a text so far.
count_in_pane() { grep -cF "$2" "$work/run-$1/stderr.txt" 2>/dev/null; }

# Waits until the pane shows a text COUNT times: wait_for_count NAME TEXT COUNT SECONDS.
wait_for_count() {
  for _ in $(seq $(($4 * 10))); do
    (($(count_in_pane "$1" "$2") >= $3)) && return 0
    sleep 0.1
  done
  return 1
}

# Exit 77 unless scripts/pcscd.sh started the service: only that one may be
# restarted or hung by a test.
need_own_service() {
  "$pcscd_script" pid >/dev/null 2>&1 || { echo "the PC/SC service was not started by scripts/pcscd.sh: skipped"; exit 77; }
}

insert_card() {
  "$vcard" >>"$work/vcard.log" 2>&1 &
  vcard_pid=$!
}

remove_card() {
  kill -TERM "$vcard_pid"
  wait "$vcard_pid" || fail "emv-vcard did not stop cleanly"
  vcard_pid=
}

# The transaction as the operator runs it; the card is inserted or removed
# by the test while the console waits.
transaction_script='init
wait "Init_EMVKernel() ok."
start
wait "Please insert card"
wait "emv_fGetTrData() Start waiting of hEvent_GetAmount..." 60
amount
wait "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." 30
pin
wait "Start_EmvExamle() result is ok." 60
uninit
close'

case $case_name in
transaction)
  need_service
  wait_slot_empty
  start_console pcsc "$transaction_script" "SMARTCARD_READER=$slot"
  wait_for_pane pcsc "Please insert card" 30 || fail "no insert prompt"
  sleep 2.5  # some dots first
  wait_slot_empty
  "$vcard" >"$work/vcard.log" 2>&1 &
  vcard_pid=$!
  wait_for_pane pcsc "Please remove card" 60 || fail "no removal prompt"
  sleep 1.5
  grep -qF "Start_EmvExamle() result is ok." "$work/run-pcsc/stderr.txt" && fail "removal wait ended with the card in"
  kill -TERM "$vcard_pid"
  wait "$vcard_pid" || fail "emv-vcard did not stop cleanly"
  vcard_pid=
  finish_console || fail "console exit code $?"

  pane pcsc | grep -qxF "Opening of reader:$slot" || fail "reader not opened through PC/SC"
  dots=$(tr -cd . <"$work/run-pcsc/stdout.txt" | wc -c)
  ((dots >= 2)) || fail "expected waiting dots, got $dots"

  run_console builtin "$transaction_script" SMARTCARD_READER=virtual || fail "built-in run exit code $?"
  # Only the reader's name may differ.
  diff <(pane builtin | grep -v '^Opening of reader:') <(pane pcsc | grep -v '^Opening of reader:') ||
    fail "log through PC/SC differs from the built-in reader's"
  pane pcsc | grep -q '^EMV result = ' || fail "no EMV result"
  ;;
pulled_out)
  # The card goes while the kernel waits for the PIN, between reading the card
  # and asking it for the cryptogram.
  need_service
  wait_slot_empty
  "$vcard" >"$work/vcard.log" 2>&1 &
  vcard_pid=$!
  start_console pulled 'init
wait "Init_EMVKernel() ok."
start
wait "emv_fGetTrData() Start waiting of hEvent_GetAmount..." 60
amount
wait "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." 30
sleep 3000
pin
wait "Start_EmvExamle() result is ok." 60
uninit
close' "SMARTCARD_READER=$slot"
  wait_for_pane pulled "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." 60 || fail "transaction did not start"
  kill -KILL "$vcard_pid"
  wait "$vcard_pid" 2>/dev/null
  vcard_pid=
  finish_console || fail "console exit code $?"
  pane pulled | grep -qxF "Opening of reader:$slot" || fail "reader not opened through PC/SC"
  # 102 is 0x66, "Card Error." in the legend; the result is logged in decimal.
  pane pulled | grep -qxF "EMV result = 102" || fail "the kernel did not report a card error"
  pane pulled | grep -qxF "Please remove card" || fail "no removal prompt"
  ;;
no_service)
  run_console nosvc "$transaction_script" "$(no_service_env)" || fail "console exit code $?"
  pane nosvc | grep -qxF "Opening of reader:Virtual EMV Reader 0" || fail "built-in reader not chosen"
  pane nosvc | grep -q '^EMV result = ' || fail "no EMV result"
  ;;
no_reader)
  run_console noreader 'init
wait "Init_EMVKernel() error."
close' "$(no_service_env)" SMARTCARD_READER=pcsc || fail "console exit code $?"
  pane noreader | grep -qxF "Card reader not found! Please establish smart-card reader and repeat again" ||
    fail "no reader-not-found line"
  ;;
restart)
  need_service
  need_own_service
  wait_slot_empty
  # Two runs on one "Emv init"; the service is restarted during the pause
  # between them.
  start_console restart "init
wait \"Init_EMVKernel() ok.\"
$(for run in 1 2; do printf '%s\n' "$transaction_script" | sed -n '/^start$/,/result is ok/p'; echo "sleep 3000"; done)
uninit
close" "SMARTCARD_READER=$slot"
  for run in 1 2; do
    wait_for_count restart "Please insert card" $run 60 || fail "no insert prompt for run $run"
    ((run == 2)) && { sleep 1.5; wait_slot_empty; }
    insert_card
    wait_for_count restart "Please remove card" $run 90 || fail "run $run did not reach the removal prompt"
    remove_card
    wait_for_count restart "Start_EmvExamle() result is ok." $run 30 || fail "run $run did not end"
    ((run == 1)) && { "$pcscd_script" restart || fail "pcscd did not restart"; }
  done
  finish_console || fail "console exit code $?"
  (($(pane restart | grep -c '^EMV result = ') == 2)) || fail "expected two EMV results"
  (($(pane restart | grep -cxF 'Init_EMVKernel() ok.') == 1)) || fail "the bench was brought up more than once"
  ;;
restart_mid_transaction)
  need_service
  need_own_service
  wait_slot_empty
  insert_card
  start_console_reading midway "SMARTCARD_READER=$slot"
  say init 'wait "Init_EMVKernel() ok."' start 'wait "emv_fGetTrData() Start waiting of hEvent_GetAmount..." 60' \
    amount 'wait "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." 30'
  wait_for_pane midway "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." 60 || fail "no PIN prompt"
  "$pcscd_script" crash || fail "pcscd could not be killed"
  wait "$vcard_pid" 2>/dev/null  # its link to the driver went with the service
  vcard_pid=
  "$pcscd_script" start || fail "pcscd did not start again"
  insert_card
  wait_slot_holds_card
  say pin 'wait "Start_EmvExamle() result is ok." 30'
  # The card stays in: only the lost connection can end the removal prompt.
  wait_for_pane midway "Start_EmvExamle() result is ok." 30 || fail "the removal prompt did not end"
  mirror midway | grep -qxF "EMV result = 102" || fail "the lost card was not a card error"
  say start 'wait "emv_fGetTrData() Start waiting of hEvent_GetAmount..." 60' amount \
    'wait "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." 30' pin
  wait_for_count midway "Please remove card" 2 60 || fail "the second run did not reach the removal prompt"
  remove_card
  wait_for_count midway "Start_EmvExamle() result is ok." 2 30 || fail "the second run did not end"
  say uninit close
  exec 8>&-
  finish_console || fail "console exit code $?"
  (($(pane midway | grep -cxF 'Init_EMVKernel() ok.') == 1)) || fail "the bench was brought up more than once"
  pane midway | grep -qxF "EMV result = 16" || fail "the run after the restart had no result"
  ;;
swap)
  need_service
  wait_slot_empty
  start_console swap "$transaction_script" "SMARTCARD_READER=$slot"
  wait_for_pane swap "Please insert card" 30 || fail "no insert prompt"
  insert_card
  wait_for_pane swap "Please remove card" 60 0.02 || fail "no removal prompt"
  # Right after the console's first removal poll, the first card goes while
  # the second already waits at the driver: the service sees the slot empty
  # for under a second, before the console polls again.
  first_pid=$vcard_pid
  insert_card
  sleep 0.05
  kill -TERM "$first_pid"
  wait "$first_pid" || fail "emv-vcard did not stop cleanly"
  wait_for_pane swap "Start_EmvExamle() result is ok." 5 || fail "the removal wait did not end on a swapped card"
  kill -0 "$vcard_pid" || fail "the second card did not stay in"
  finish_console || fail "console exit code $?"
  ;;
hung_close)
  need_service
  need_own_service
  wait_slot_empty
  # The service hangs before the run starts, so that closing comes while
  # the run's first poll is inside the client library.
  start_console hung 'init
wait "Init_EMVKernel() ok."
sleep 2000
start
wait "Please insert card"
close' "SMARTCARD_READER=$slot"
  wait_for_pane hung "Init_EMVKernel() ok." 30 || fail "no reader opened"
  "$pcscd_script" pause 20 || fail "pcscd could not be paused"
  wait_for_pane hung "Closing: stopping the running transaction..." 10 || fail "the console did not begin to close"
  closing=$(date +%s%N)
  finish_console || fail "console exit code $?"
  closed_ms=$((($(date +%s%N) - closing) / 1000000))
  "$pcscd_script" resume
  echo "closed ${closed_ms} ms after closing began"
  # The reader's poll gives up after 0.8 s; the console then stops at once.
  ((closed_ms < 2000)) || fail "closing took ${closed_ms} ms"
  pane hung | grep -qxF "Waiting for card cancelled." || fail "the card wait was not cancelled"
  pane hung | grep -qF "did not stop" && fail "the transaction did not stop"
  ;;
*)
  echo "unknown case $case_name"
  exit 2
  ;;
esac
echo "ok: $case_name"
