#!/usr/bin/env bash
# The console program ends, and writes its pane file, whatever its libraries
# do and however it is told to end; bad input fails fast.
#   closing_test.sh BENCH_DIR TESTLIBS_DIR CASE
# Each CASE is one row of the tables below, run on a copy of the console next
# to either the test libraries (told which export hangs by TESTLIB_STUCK) or
# the bench's stand-in libraries.
set -euo pipefail
BENCH=$(cd "$1" && pwd)
TESTLIBS=$(cd "$2" && pwd)
CASE=$3

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL ($CASE): $*" >&2
  for f in stderr pane; do [[ -f $WORK/$f ]] && { echo "--- $f:" >&2; tr '\r' '~' <"$WORK/$f" >&2; echo >&2; }; done
  exit 1
}
[[ -x $BENCH/emv-console ]] || skip "no console on the bench"

WORK=$(mktemp -d)
CONSOLE_PID=
cleanup() {
  [[ -n $CONSOLE_PID ]] && kill -9 "$CONSOLE_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# The console and its libraries in $WORK: "test" libraries, the "bench"
# ones, or the bench's behind a kernel that computes after the PIN
# ("slow_pin").
make_bench() {
  cp "$BENCH/emv-console" "$WORK/"
  if [[ $1 == test ]]; then
    ln -s "$TESTLIBS/full/libemv_ker.so" "$TESTLIBS/full/libSmartCard.so" "$WORK/"
    : >"$WORK/reader.txt"
    return
  fi
  if [[ $1 == slow_pin ]]; then
    [[ -e $TESTLIBS/slow_pin/libemv_ker.so ]] || skip "no kernel that computes after the PIN"
    ln -s "$TESTLIBS/slow_pin/"*.so "$WORK/"
  else
    [[ -e $BENCH/libemv_ker.so && -e $BENCH/libSmartCard.so ]] || skip "no stand-in libraries on the bench"
    ln -s "$BENCH/libemv_ker.so" "$BENCH/libSmartCard.so" "$WORK/"
  fi
  cp "$BENCH/reader.txt" "$BENCH/test_ttype14.cfg" "$BENCH/demo.script" "$WORK/"
  # Its built-in card, not one a PC/SC test may have put in a slot.
  export SMARTCARD_READER=virtual
}

# Starts the console in $WORK with the given arguments; environment first.
# SIGINT is reset: a background job of a script would start with it ignored.
start_console() {
  local vars=()
  while [[ ${1:-} == *=* ]]; do vars+=("$1"); shift; done
  (cd "$WORK" && exec env --default-signal=INT "${vars[@]}" ./emv-console "$@" >"$WORK/stdout" 2>"$WORK/stderr") &
  CONSOLE_PID=$!
  STARTED=$(now_ms)
}

# Waits up to $1 seconds for the console to end; sets CODE and TOOK (ms).
await_end() {
  local deadline=$(($(now_ms) + $1 * 1000))
  while kill -0 "$CONSOLE_PID" 2>/dev/null; do
    (($(now_ms) < deadline)) || fail "the console did not end within $1 s"
    sleep 0.05
  done
  CODE=0
  wait "$CONSOLE_PID" || CODE=$?
  TOOK=$(($(now_ms) - STARTED))
  CONSOLE_PID=
}

# Waits up to $2 seconds for text $1 on the console's standard error (the
# headless pane mirror).
await_stderr() {
  local deadline=$(($(now_ms) + $2 * 1000))
  until grep -qF -- "$1" "$WORK/stderr" 2>/dev/null; do
    (($(now_ms) < deadline)) || fail "no \"$1\" within $2 s"
    sleep 0.05
  done
}

# The pane file holds the texts in this order.
expect_pane() {
  [[ -f $WORK/pane ]] || fail "no pane file"
  local rest needle
  rest=$(<"$WORK/pane")
  for needle in "$@"; do
    [[ $rest == *"$needle"* ]] || fail "the pane lacks \"$needle\" (in order)"
    rest=${rest#*"$needle"}
  done
}

expect_code() { ((CODE == $1)) || fail "exit status $CODE, not $1"; }

# Sends SIGTERM and expects the end within $1 ms; $2 says when it was sent.
sigterm_ends_within() {
  local sent took
  sent=$(now_ms)
  kill -TERM "$CONSOLE_PID"
  await_end 10
  took=$(($(now_ms) - sent))
  echo "$CASE: SIGTERM $2 ended it in $took ms, exit status $CODE"
  ((took < $1)) || fail "SIGTERM $2 took $took ms"
}
expect_stderr() { grep -qF -- "$1" "$WORK/stderr" || fail "standard error lacks \"$1\""; }
expect_took_at_most() { ((TOOK <= $1)) || fail "took ${TOOK} ms, more than $1"; }

readonly CLOSING="Closing: stopping the running transaction..."
readonly LEFT_LOADED="The transaction did not stop: the libraries are left loaded."
readonly UNINIT="Emv uninit..."

# ---- A library that never returns --------------------------------------------
# Export that hangs | script | exit status | time limit | pane texts in order.
# A worker stuck in the kernel or the reader: the console's own stop wait
# (5 s) gives up, and the process ends without the libraries' finalizers.
# A call on the UI thread that hangs while closing: the close deadline (8 s)
# ends the process, with the pane as last shown and the status of a forced
# end (4), or that of a failure noted before it.
# A call on the UI thread that hangs under a script: after a second the
# script goes on without it, so its next wait times out (3) and its close
# or its end begins closing, bounded by the close deadline.
stuck() {
  local export=$1 script=$2 code=$3 limit=$4
  shift 4
  make_bench test
  printf '%b' "$script" >"$WORK/script"
  start_console TESTLIB_STUCK="$export" --headless --script script --pane-file pane
  await_end 30
  echo "$CASE: closing with $export stuck took $TOOK ms, exit status $CODE"
  expect_code "$code"
  expect_took_at_most "$limit"
  expect_pane "$@"
}

case_stuck_kernel_run() {
  stuck emv_kernel_run 'init\nstart\nwait "Start EMV Transaction"\nclose\n' 0 8000 "$CLOSING" "$LEFT_LOADED"
  [[ $(<"$WORK/pane") != *"$UNINIT"* ]] || fail "uninitialised under a running worker"
}
case_stuck_check_connect() {
  stuck CheckConnect 'init\nstart\nwait "Please insert card"\nsleep 100\nclose\n' 0 8000 "$CLOSING" "$LEFT_LOADED"
}
case_stuck_close_reader() {
  stuck CloseReader 'init\nwait "Init_EMVKernel() ok."\nclose\n' 4 11000 "Init_EMVKernel() ok." "$UNINIT"
  ((TOOK >= 7900)) || fail "ended after $TOOK ms: before the close deadline?"
}
case_stuck_kernel_uninit() {
  stuck emv_kernelUnInit 'init\nwait "Init_EMVKernel() ok."\nclose\n' 4 11000 "Init_EMVKernel() ok." "$UNINIT"
}
# The status is the one closing would have given: here a failed wait's.
case_stuck_close_reader_after_timeout() {
  stuck CloseReader 'init\nwait "never logged" 0.2\n' 3 11000 "Init_EMVKernel() ok." "$UNINIT"
  expect_stderr "timed out waiting for \"never logged\""
}
readonly INIT_OK_WAIT='init\nwait "Init_EMVKernel() ok." 1\n'
case_stuck_init_under_script() {
  stuck emv_kernelInit "${INIT_OK_WAIT}close\n" 3 12000 "IDC_BUTTON_EMVINIT"
  expect_stderr "timed out waiting for \"Init_EMVKernel() ok.\""
}
case_stuck_open_reader_under_script() {
  stuck OpenReader "${INIT_OK_WAIT}close\n" 3 12000 "Opening of reader:Test Reader 0"
  expect_stderr "timed out waiting for \"Init_EMVKernel() ok.\""
}
case_stuck_uninit_under_script() {
  stuck emv_kernelUnInit 'init\nwait "Init_EMVKernel() ok."\nuninit\nwait "never logged" 1\nclose\n' 3 12000 \
    "IDC_BUTTON_EMVUNINIT" "$UNINIT"
  expect_stderr "timed out waiting for \"never logged\""
}
case_stuck_close_reader_under_script() {
  stuck CloseReader 'init\nwait "Init_EMVKernel() ok."\nuninit\nclose\n' 4 11000 "IDC_BUTTON_EMVUNINIT" "$UNINIT"
  expect_stderr "line 4 closes while the user-interface thread is held"
}
# The press after the hung one cannot run; the wait after it still times out.
case_stuck_init_before_start() {
  stuck emv_kernelInit 'init\nstart\nwait "EMV result" 1\nclose\n' 3 12000 "IDC_BUTTON_EMVINIT"
  expect_stderr "line 2 was never run"
}

# ---- Signals ---------------------------------------------------------------------
# Each close signal during a transaction waiting for the amount (also with
# the amount's entry dialog open): the run is stopped, the bench taken down,
# the pane written, status as for a close.
signal_during_run() {
  make_bench bench
  printf 'init\nstart\nwait "Start waiting of hEvent_GetAmount" 30\n%bwait "never logged" 60\n' "${2:-}" \
    >"$WORK/script"
  start_console --headless --script script --pane-file pane
  await_stderr "Start waiting of hEvent_GetAmount" 30
  [[ -z ${2:-} ]] || await_stderr "IDC_BUTTON_GET_AMOUNT" 5
  local sent
  sent=$(now_ms)
  kill -"$1" "$CONSOLE_PID"
  await_end 10
  echo "$CASE: SIG$1 to end took $(($(now_ms) - sent)) ms, exit status $CODE"
  expect_code 0
  expect_pane "Start waiting of hEvent_GetAmount" "$CLOSING" "no amount given." "Start_EmvExamle() result is ok." \
    "$UNINIT"
  [[ $(<"$WORK/pane") == *"$UNINIT" ]] || fail "the pane does not end with \"$UNINIT\""
  grep -q "SIG$1: closing" "$WORK/stderr" || fail "no word of the signal on standard error"
}
case_sigterm_during_run() { signal_during_run TERM; }
case_sigint_during_run() { signal_during_run INT; }
case_sighup_during_run() { signal_during_run HUP; }
case_sigterm_with_entry_open() { signal_during_run TERM 'press IDC_BUTTON_GET_AMOUNT\n'; }

# A second signal while closing is stuck ends the process at once.
case_second_signal_while_stuck() {
  make_bench test
  printf 'init\nstart\nwait "never logged" 60\n' >"$WORK/script"
  start_console TESTLIB_STUCK=emv_kernel_run --headless --script script --pane-file pane
  await_stderr "Start EMV Transaction" 10
  kill -TERM "$CONSOLE_PID"
  await_stderr "$CLOSING" 5
  sigterm_ends_within 2500 "a second time"
  expect_code 4
  expect_pane "Start EMV Transaction" "$CLOSING"
}

# The window console on Qt's offscreen platform: a signal closes it as the
# close box would (one that comes before the window is up waits for it).
qt_signal() {
  make_bench test
  start_console QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$WORK" --pane-file pane
  sleep 1
  kill -"$1" "$CONSOLE_PID"
  await_end 10
  echo "$CASE: the Qt console ended $TOOK ms after its start, exit status $CODE"
  expect_code 0
  [[ -f $WORK/pane ]] || fail "no pane file"
  grep -q "SIG$1: closing" "$WORK/stderr" || fail "no word of the signal on standard error"
}
case_qt_sigterm() { qt_signal TERM; }
case_qt_sigint() { qt_signal INT; }

# In a real window on Xvfb, during a transaction waiting for the amount, with
# the amount's entry dialog open: the signal cancels it, then closes the main
# dialog.
case_qt_window_sigterm_with_entry_open() {
  command -v Xvfb >/dev/null || skip "no Xvfb"
  command -v xdotool >/dev/null || skip "no xdotool"
  STEP_TIMEOUT=30
  XVFB_PID=
  trap 'cleanup; [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null || true' EXIT
  source "$(dirname "$0")/x_window.sh"
  make_bench bench
  x_start
  : >"$WORK/trace"
  start_console EMV_KERNEL_TRACE="$WORK/trace" SMARTCARD_INSERT_POLLS=0 --pane-file pane
  local main entry
  main=$(find_window "Dialog Main") || true
  [[ -n $main ]] || fail "the main dialog did not show"
  click "$main" 7 7 50 14  # Emv init
  timeout "$STEP_TIMEOUT" bash -c "until grep -q libSmartCard.so /proc/$CONSOLE_PID/maps; do sleep 0.05; done" ||
    fail "\"Emv init\" did not load the libraries"
  sleep 0.5
  click "$main" 7 22 50 14  # Emv Start
  timeout "$STEP_TIMEOUT" grep -q -m1 -x "STEP: transaction data" <(tail --pid="$CONSOLE_PID" -n +1 -f "$WORK/trace") ||
    fail "the transaction did not ask for its data"
  click "$main" 7 55 50 14  # Get Amount, left open
  entry=$(find_window "Dialog Get Amount") || true
  [[ -n $entry ]] || fail "the amount dialog did not open"
  kill -TERM "$CONSOLE_PID"
  await_end 15
  expect_code 0
  expect_pane "IDC_BUTTON_GET_AMOUNT" "$CLOSING" "no amount given." "Start_EmvExamle() result is ok." "$UNINIT"
  [[ $(<"$WORK/pane") == *"$UNINIT" ]] || fail "the pane does not end with \"$UNINIT\""
}

# ---- A stop after the PIN -------------------------------------------------------------
# Closing once the PIN was given, while the kernel or the card is still at
# work: every callback the kernel calls from then on answers EMV_CB_CANCELLED,
# the host's answer included, so the run ends as an abort + reversal (0x14,
# logged as 20), never approved. A stop after the kernel's last callback
# (the card computing its second cryptogram) cannot reach the kernel: its
# result stands, and the pane says why.
# Libraries | their slowness | text after the PIN | pause (ms) | how it closes | result | pane texts.
stop_after_pin() {
  local libraries=$1 slowness=$2 reached=$3 pause=$4 how=$5 result=$6
  shift 6
  make_bench "$libraries"
  local end='wait "never logged" 60\n'
  [[ $how == close ]] && end='close\n'
  {
    printf 'init\nwait "Init_EMVKernel() ok."\nstart\nwait "Start waiting of hEvent_GetAmount" 30\namount\n'
    printf 'wait "Start waiting of hEvent_GetCryptPin" 30\npin\nwait "%s" 30\nsleep %s\n%b' "$reached" "$pause" "$end"
  } >"$WORK/script"
  start_console "$slowness" --headless --script script --pane-file pane
  if [[ $how != close ]]; then
    await_stderr "$reached" 30
    sleep "$(printf '%d.%03d' $((pause / 1000)) $((pause % 1000)))"
    kill -"$how" "$CONSOLE_PID"
  fi
  await_end 20
  echo "$CASE: the run after the stop ended in $TOOK ms, exit status $CODE"
  expect_code 0
  expect_pane "emv_fGetCryptPin..." "$CLOSING" "$@" "EMV result = $result" "Start_EmvExamle() result is ok." "$UNINIT"
}
readonly HOST_CANCELLED="emv_fHostSwop cancelled: the console is closing."
case_stop_while_kernel_computes() {
  stop_after_pin slow_pin TESTKER_PIN_COMPUTE_MS=1500 "emv_fGetCryptPin..." 0 close 20 "$HOST_CANCELLED"
}
case_sigterm_while_kernel_computes() {
  stop_after_pin slow_pin TESTKER_PIN_COMPUTE_MS=1500 "emv_fGetCryptPin..." 100 TERM 20 "$HOST_CANCELLED"
}
case_stop_while_card_computes_first_ac() {
  stop_after_pin bench SMARTCARD_CARD_DELAY_MS=400 "emv_fGetCryptPin..." 0 close 20 "$HOST_CANCELLED"
}
case_stop_during_second_generate_ac() {
  stop_after_pin bench SMARTCARD_CARD_DELAY_MS=400 "emv_fHostSwop..." 500 close 16
  expect_pane "EMV result = 16" "the stop came after the kernel's last callback"
}

# ---- Streams and files -----------------------------------------------------------
# The bench's demo session with its standard streams or files made hostile:
# it runs to its end, or is refused at once, with the status documented;
# nothing blocks and nothing is lost.
run_demo() {
  make_bench bench
  start_console "$@"
  await_end 20
}
expect_whole_session() {
  expect_code 0
  expect_pane "EMV result = 16" "Start_EmvExamle() result is ok." "$UNINIT"
}
# Whoever reads standard error or output goes away: the session goes on.
case_stderr_reader_gone() {
  make_bench bench
  (cd "$WORK" && ./emv-console --headless --script demo.script --pane-file pane --journal journal 2>&1 \
    >/dev/null | head -c 10 >/dev/null) && CODE=0 || CODE=$?
  expect_whole_session
  cmp -s "$WORK/journal" "$WORK/pane" || fail "the journal is not the whole pane"
}
case_stdout_reader_gone() {
  make_bench bench
  (cd "$WORK" && SMARTCARD_INSERT_POLLS=3 ./emv-console --headless --script demo.script --pane-file pane \
    2>/dev/null | head -c 1 >/dev/null) && CODE=0 || CODE=$?
  expect_whole_session
}
# Standard descriptors closed: the console's own pipes and files never take
# their place.
case_descriptors_closed() {
  make_bench bench
  (cd "$WORK" && exec ./emv-console --headless --script demo.script --pane-file pane --journal journal <&- >&- 2>&-) &&
    CODE=0 || CODE=$?
  expect_whole_session
  cmp -s "$WORK/journal" "$WORK/pane" || fail "the journal is not the whole pane"
}
# Without --script the session reads standard input, here at its end at once.
case_stdin_closed() {
  make_bench bench
  STARTED=$(now_ms)
  (cd "$WORK" && exec timeout 10 ./emv-console --headless --pane-file pane <&- 2>"$WORK/stderr") && CODE=0 || CODE=$?
  TOOK=$(($(now_ms) - STARTED))
  expect_code 0
  expect_took_at_most 5000
}
# The pane file would replace the journal: refused before anything runs.
journal_is_pane_file() {
  local pane=$1
  shift
  make_bench bench
  printf 'earlier session\r\n' >"$WORK/journal"
  "$@"
  start_console --headless --script demo.script --journal journal --pane-file "$pane"
  await_end 10
  expect_code 2
  expect_stderr "--journal and --pane-file name the same file"
  [[ $(<"$WORK/journal") == $'earlier session\r' ]] || fail "the journal was changed"
}
case_journal_is_pane_file() { journal_is_pane_file ./journal true; }
case_journal_linked_to_pane_file() { journal_is_pane_file pane ln "$WORK/journal" "$WORK/pane"; }
# A FIFO nobody reads: the journal is refused at once, the pane file cannot
# be written; neither blocks.
case_journal_fifo() {
  mkfifo "$WORK/journal"
  run_demo --headless --script demo.script --journal journal --pane-file pane
  expect_code 1
  expect_took_at_most 5000
  expect_stderr "[Journal] Cannot open the journal file journal: No such device or address."
}
case_pane_file_fifo() {
  mkfifo "$WORK/pane"
  run_demo --headless --script demo.script --pane-file pane
  expect_code 1
  expect_took_at_most 5000
  expect_stderr "cannot write pane: No such device or address"
}
# A script from a pipe still runs; while one is still being read, a signal
# ends the process at once.
case_script_from_pipe() {
  make_bench bench
  (cd "$WORK" && exec ./emv-console --headless --script <(cat demo.script) --pane-file pane 2>"$WORK/stderr") &&
    CODE=0 || CODE=$?
  expect_whole_session
}
case_signal_while_script_is_read() {
  make_bench bench
  mkfifo "$WORK/script"
  exec 7<>"$WORK/script"  # a writer that never ends it
  start_console --headless --script script --pane-file pane
  sleep 0.5
  sigterm_ends_within 1000 "while the script is read"
  expect_code 0
}

# ---- Bad input --------------------------------------------------------------------
# reader.txt that is not a file on disk | the script that brings the bench up.
bad_reader_file() {
  make_bench test
  rm "$WORK/reader.txt"
  "$@"
  printf 'init\nwait "Init_EMVKernel() error." 5\nclose\n' >"$WORK/script"
  start_console --headless --script script --pane-file pane
  await_end 10
  expect_code 0
  expect_took_at_most 5000
  expect_pane "File not found:reader.txt" "Init_EMVKernel() error."
}
case_reader_txt_fifo() { bad_reader_file mkfifo "$WORK/reader.txt"; }
case_reader_txt_directory() { bad_reader_file mkdir "$WORK/reader.txt"; }
case_reader_txt_device() { bad_reader_file ln -s /dev/zero "$WORK/reader.txt"; }

# Script lines and files that cannot be honoured: exit 2 with a message
# naming the line or the file, nothing run.
bad_script() {
  local where=$1
  shift
  make_bench test
  start_console --headless --script "$@" --pane-file pane
  await_end 10
  expect_code 2
  grep -qF -- "$where" "$WORK/stderr" || fail "the message does not name \"$where\""
  [[ $(<"$WORK/pane") != *IDC_BUTTON_EMVINIT* ]] || fail "the script ran"
}
case_wait_absurd_seconds() {
  printf 'init\nwait ok. 1e400\n' >"$WORK/script.txt"
  bad_script "script.txt:2:" script.txt
}
case_wait_not_a_number() {
  printf 'init\nwait ok. soon\n' >"$WORK/script.txt"
  bad_script "script.txt:2:" script.txt
}
case_script_directory() {
  mkdir "$WORK/scripts"
  bad_script "scripts is a directory" scripts
}

"case_$CASE"
echo "ok: $CASE"
