#!/usr/bin/env bash
# The Windows tests: the bench of scripts/build-windows.sh run under Wine on
# a private headless X server with a fresh Wine prefix (C locale, windows
# unmanaged: there is no window manager; Wine's theme off), driven from outside
# by tests/win32/wine_driver.cpp (buttons by control id, entry dialogs,
# message boxes, the log pane). Where a case has a Linux counterpart, the
# Linux console (build/bench, headless) runs the same script in the same run
# and the log pane and standard output must match byte for byte.
#
#   scripts/test-windows.sh [CASE...]      # every case when none is named
#
# WIN_BUILD_DIR (build-win32), LINUX_BENCH (build/bench), CASE_TIMEOUT
# (seconds per console run, 120), WINEDEBUG_TEST (Wine's WINEDEBUG for the
# cases, -all; e.g. +timestamp,+scroll). Xvfb and the prefix's wineserver are
# stopped however the run ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win_build=${WIN_BUILD_DIR:-$root/build-win32}
win_bench=$win_build/bench
linux_bench=${LINUX_BENCH:-$root/build/bench}
case_timeout=${CASE_TIMEOUT:-120}
objdump=i686-w64-mingw32-objdump
all_cases=(exports imports templates transaction com_port no_kernel planted_dll missing_export close_in_amount_wait
  pane_fill stop_while_kernel_computes stop_while_card_computes_first_ac stop_during_second_generate_ac
  battery)

for f in "$win_bench/emv-console.exe" "$win_build/tests/emv-wine-driver.exe"; do
  [[ -f $f ]] || { echo "test-windows.sh: $f missing: run scripts/build-windows.sh" >&2; exit 1; }
done
# Wine runs 32-bit Windows programs only with the i386 architecture's wine32.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
"$root/scripts/deps.sh" wine wine32:i386 xvfb binutils-mingw-w64-i686 unzip
# The Linux console the panes are compared with (up to date, or built now).
if [[ -z ${LINUX_BENCH:-} ]]; then
  BUILD_TARGETS="emv-console emv_ker SmartCard" "$root/scripts/build.sh" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/emv-wine.XXXXXX")
xvfb_pid=
export WINEPREFIX=$work/prefix WINEDEBUG=${WINEDEBUG_TEST:--all}
# The wineserver's socket folder (TMPDIR/wine-XXXXXX) outlives it: made in
# the work folder, it goes with it.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
# No Mono or Gecko: nothing here needs them, and their set-up is slow.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine's ANSI code page follows the locale; the C one (1252) has no Cyrillic,
# and the Cyrillic OK and Cancel captions must show all the same.
wine_env=(env LC_ALL=C.UTF-8)
# Deterministic readers on both targets: the built-in virtual reader and card.
export SMARTCARD_READER=virtual
unset SMARTCARD_CARD SMARTCARD_INSERT_POLLS SMARTCARD_REMOVE_POLLS EMV_KERNEL_TRACE

cleanup() {
  wineserver -k 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  # KEEP_WORK=1 keeps the cases' folders (panes, outputs) for a look.
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start_display() {
  # Xvfb picks a free display itself and names it once it is ready.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; return 1; }
    sleep 0.1
  done
  [[ -s $work/display ]] || { echo "Xvfb did not start" >&2; return 1; }
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
}

start_wine() {
  local started=$SECONDS
  timeout 180 "${wine_env[@]}" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log" >&2; return 1; }
  # Without a window manager Wine waits about 2 s at each dialog close for
  # one to answer; unmanaged, undecorated windows do not wait. Wine's default
  # theme spends about 7 ms on every scroll bar it draws, three or four for
  # each line the log pane takes (WINEDEBUG=+scroll shows them). Without
  # both, the times measured are the console's.
  local key value data
  while IFS='|' read -r key value data; do
    timeout 60 wine reg add "$key" /v "$value" /d "$data" /f >>"$work/wineboot.log" 2>&1 ||
      { cat "$work/wineboot.log" >&2; return 1; }
  done <<'SETTINGS'
HKCU\Software\Wine\X11 Driver|Managed|N
HKCU\Software\Wine\X11 Driver|Decorated|N
HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager|ThemeActive|0
SETTINGS
  echo "Wine prefix ready in $((SECONDS - started)) s"
}

# wine_run NAME BENCH READER SCRIPT [DRIVER OPTION...]: the Windows console in
# a copy of BENCH with READER as its reader.txt; results in $work/NAME/.
wine_run() {
  local name=$1 bench=$2 reader=$3 script=$4
  shift 4
  local dir=$work/$name
  mkdir -p "$dir"
  cp -r "$bench/." "$dir/"
  cp "$reader" "$dir/reader.txt"
  cp "$script" "$dir/case.script"
  local code=0
  (cd "$dir" && timeout "$case_timeout" "${wine_env[@]}" wine "$win_build/tests/emv-wine-driver.exe" emv-console.exe \
    --script case.script --pane-file pane.txt --stdout stdout.txt --boxes boxes.txt "$@") || code=$?
  [[ $code -eq 0 ]] || echo "  the driver ended with $code" >&2
  return "$code"
}

# linux_run NAME READER SCRIPT: the Linux console, headless, on the same
# script; results in $work/NAME-linux/.
linux_run() {
  local name=$1 reader=$2 script=$3 dir=$work/$1-linux
  [[ -x $linux_bench/emv-console ]] || { echo "  $linux_bench/emv-console missing: run scripts/build.sh" >&2; return 1; }
  mkdir -p "$dir"
  cp "$reader" "$dir/reader.txt"
  cp "$linux_bench/test_ttype14.cfg" "$dir/"
  (cd "$dir" && timeout "$case_timeout" "$linux_bench/emv-console" --headless --script "$script" \
    --pane-file pane.txt >stdout.txt 2>stderr.txt) || { echo "  the Linux console failed" >&2; return 1; }
}

same_bytes() {
  local name=$1 file=$2
  cmp "$work/$name-linux/$file" "$work/$name/$file" >/dev/null && return 0
  echo "  $file differs between Linux (<) and Windows (>):" >&2
  diff <(od -c "$work/$name-linux/$file") <(od -c "$work/$name/$file") | head -20 >&2
  return 1
}

# Export names exactly those of the Linux version script, undecorated.
map_names() { sed -n '/global:/,/local:/p' "$1" | sed 's/global://; s/local:.*//' | tr -s ' ;{}\t' '\n' | grep . | sort; }
dll_exports() {
  "$objdump" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort
}

case_exports() {
  diff <(map_names "$root/libs/emv_ker/exports.map") <(dll_exports "$win_bench/emv_ker.dll") >&2 &&
    diff <(map_names "$root/libs/smartcard/exports.map") <(dll_exports "$win_bench/SmartCard.dll") >&2
}

# Nothing is imported but Windows' own DLLs: the folder is the whole set-up.
case_imports() {
  local file dll bad=0
  for file in "$win_bench"/*.exe "$win_bench"/*.dll; do
    while read -r dll; do
      case ${dll,,} in
        kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | msvcrt.dll | ws2_32.dll) ;;
        *) echo "  $(basename "$file") imports $dll" >&2; bad=1 ;;
      esac
    done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done
  return "$bad"
}

# The dialog resources carry exactly the template table (app/dialogs.inc).
case_templates() {
  timeout "$case_timeout" "${wine_env[@]}" wine "$win_build/tests/emv-template-check.exe" "$win_bench/emv-console.exe"
}

# A whole transaction on the virtual card, the same as on Linux.
case_transaction() {
  local script=$root/app/bench/demo.script
  wine_run transaction "$win_bench" "$root/app/bench/reader.txt" "$script" --check-captions &&
    linux_run transaction "$root/app/bench/reader.txt" "$script" &&
    grep -q "Start_EmvExamle() result is ok." "$work/transaction/pane.txt" &&
    same_bytes transaction pane.txt && same_bytes transaction stdout.txt
}

# The COM-port reader: its stripe data and tracks on standard output.
case_com_port() {
  local script=$root/app/bench/demo.script
  wine_run com_port "$win_bench" "$root/app/bench/reader-com.txt" "$script" &&
    linux_run com_port "$root/app/bench/reader-com.txt" "$script" &&
    grep -q "Magnit Data = %B" "$work/com_port/stdout.txt" && grep -q "Get Trak2 = ;" "$work/com_port/stdout.txt" &&
    same_bytes com_port pane.txt && same_bytes com_port stdout.txt
}

case_no_kernel() {
  mkdir -p "$work/bench-no-kernel"
  cp -r "$win_bench/." "$work/bench-no-kernel/"
  rm "$work/bench-no-kernel/emv_ker.dll"
  wine_run no_kernel "$work/bench-no-kernel" "$root/app/bench/reader.txt" "$root/tests/win32/no_kernel.script"
}

# A library missing from the program's folder is not taken from the current
# directory, where anyone could drop one: the console started in a folder
# holding the whole bench, from a copy lacking one DLL, fails to load it.
case_planted_dll() {
  local dll name bad=0
  for dll in emv_ker SmartCard; do
    name=planted_$dll
    mkdir -p "$work/$name-program" "$work/$name-current"
    cp -r "$win_bench/." "$work/$name-program/"
    rm "$work/$name-program/$dll.dll"
    cp -r "$win_bench/." "$root/app/bench/reader.txt" "$work/$name-current/"
    printf 'init\nwait "\\r\\nERROR! LoadLibrary (%s.dll)\\r\\nInit_EMVKernel() error." 20\nclose\n' "$dll" >"$work/$name.script"
    wine_run "$name" "$work/$name-program" "$root/app/bench/reader.txt" "$work/$name.script" \
      --directory "$(winepath -w "$work/$name-current")" || bad=1
  done
  return "$bad"
}

case_missing_export() {
  mkdir -p "$work/bench-missing-export"
  cp -r "$win_bench/." "$work/bench-missing-export/"
  cp "$win_build/variants/no_emv_kernelSetCardData/emv_ker.dll" "$work/bench-missing-export/"
  wine_run missing_export "$work/bench-missing-export" "$root/app/bench/reader.txt" \
    "$root/tests/win32/missing_export.script" &&
    diff <(printf '[ERROR] emv_kernelSetCardData\n') "$work/missing_export/boxes.txt" >&2
}

# Closing stops the waiting transaction and ends the program. The worker's
# log lines after the stop reach the pane only while the user-interface
# thread, waiting for the worker, still handles the messages sent to it.
case_close_in_amount_wait() {
  local pane=$work/close_in_amount_wait/pane.txt
  wine_run close_in_amount_wait "$win_bench" "$root/app/bench/reader.txt" \
    "$root/tests/win32/close_in_amount_wait.script" --exit-within 10 &&
    grep -q "wait of hEvent_GetAmount cancelled" "$pane" && grep -q "EMV result = " "$pane"
}

# transactions_script COUNT: one session of COUNT transactions, each waited
# for to its end, as the bench's demo runs one.
transactions_script() {
  local i
  printf '%s\n' init 'wait "Init_EMVKernel() ok."'
  for ((i = 0; i < $1; i++)); do
    printf '%s\n' start 'wait "emv_fGetTrData() Start waiting of hEvent_GetAmount..." 30' amount \
      'wait "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin..." 30' pin \
      'wait "Start_EmvExamle() result is ok." 60'
  done
  printf '%s\n' uninit close
}

# Sixteen transactions in one session: the pane fills during the eighth and
# takes no more text after it. The driver's waits must each see their own
# transaction (the script's steps, and so the pane, are then those of the
# Linux console), the pane's bytes must be the Linux pane's, each message
# must be added to it (its whole text never set again) and its last line
# stays in view. The card is there at once, so the times are the
# console's: a transaction while the pane fills may take at most twice one
# on the full pane. Those times move with the machine's load (a fresh
# prefix's own start-up work among it): a run that fails on its times alone
# is run again, up to three runs in all.
readonly PANE_FILL_TRANSACTIONS=16
case_pane_fill() {
  local script=$work/pane_fill.script
  local -x SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0
  transactions_script "$PANE_FILL_TRANSACTIONS" >"$script"
  local name
  for name in pane_fill pane_fill_2 pane_fill_3; do
    wine_run "$name" "$win_bench" "$root/app/bench/reader.txt" \
      "$script" --check-newest-line --check-appended --timings timings.txt &&
      linux_run "$name" "$root/app/bench/reader.txt" "$script" &&
      same_bytes "$name" pane.txt && same_bytes "$name" stdout.txt &&
      [[ $(grep -c "Start_EmvExamle() result is ok." "$work/$name/console.log") -eq $PANE_FILL_TRANSACTIONS ]] ||
      return 1
    transaction_times "$work/$name/timings.txt" && return 0
  done
  return 1
}

# Milliseconds from each "start" to its result (lines 3 + 6i and 8 + 6i of
# transactions_script), as the driver timed them; the median of transactions
# 2-7 (the first loads the libraries, the pane fills up in the 8th) against
# the median of 9 onwards, the pane full.
transaction_times() {
  awk -v count="$PANE_FILL_TRANSACTIONS" '
    function median(from, to,   n, a, b, x, v) {
      n = 0; for (a = from; a <= to; a++) v[++n] = t[a]
      for (a = 1; a <= n; a++) for (b = a + 1; b <= n; b++) if (v[b] < v[a]) { x = v[a]; v[a] = v[b]; v[b] = x }
      return (v[int((n + 1) / 2)] + v[int(n / 2) + 1]) / 2
    }
    { begun[$1] = $2; ended[$1] = $3 }
    END {
      for (i = 1; i <= count; i++) { t[i] = ended[2 + 6 * i] - begun[6 * i - 3]; times = times " " t[i] }
      print "  transaction times (ms), pane filling in 1-8, full from 9:" times
      filling = median(2, 7); full = median(9, count)
      printf "  median while filling %.0f ms, full %.0f ms: %.2f times\n", filling, full, filling / full
      if (filling > 2 * full) { print "  a transaction while the pane fills takes more than twice one on the full pane" > "/dev/stderr"; exit 1 }
    }' "$1"
}

# A stop after the PIN, with real libraries that are slow: the kernel that
# computes after the PIN (in front of the bench's kernel), or the bench's
# card taking 0.4 s for each command. Every callback after the stop answers
# EMV_CB_CANCELLED, so the run ends as an abort + reversal (20), never
# approved; a stop after the host's answer finds no callback left, and the
# pane says so beside the approval. The console must end by itself; its
# last lines (the bench taken down) may go with the window before the
# driver reads them. stop_case NAME SCRIPT RESULT PANE_TEXT [KERNEL_DLL]
stop_case() {
  local name=$1 script=$2 result=$3 text=$4 kernel=${5:-}
  local bench=$work/bench-$name pane=$work/$name/pane.txt
  mkdir -p "$bench"
  cp -r "$win_bench/." "$bench/"
  if [[ -n $kernel ]]; then
    cp "$bench/emv_ker.dll" "$bench/emv_ker_inner.dll"
    cp "$kernel" "$bench/emv_ker.dll"
  fi
  wine_run "$name" "$bench" "$root/app/bench/reader.txt" "$root/tests/win32/$script" --exit-within 15 || return 1
  grep -qF "Closing: stopping the running transaction..." "$pane" && grep -qF "EMV result = $result" "$pane" &&
    grep -qF "$text" "$pane" || { tr '\r' '~' <"$pane" | tail -c 1500 >&2; return 1; }
}
case_stop_while_kernel_computes() {
  TESTKER_PIN_COMPUTE_MS=1500 stop_case stop_while_kernel_computes stop_after_pin.script 20 \
    "emv_fHostSwop cancelled: the console is closing." "$win_build/variants/slow_pin/emv_ker.dll"
}
case_stop_while_card_computes_first_ac() {
  SMARTCARD_CARD_DELAY_MS=400 stop_case stop_while_card_computes_first_ac stop_after_pin.script 20 \
    "emv_fHostSwop cancelled: the console is closing."
}
case_stop_during_second_generate_ac() {
  SMARTCARD_CARD_DELAY_MS=400 stop_case stop_during_second_generate_ac stop_after_host_answer.script 16 \
    "the stop came after the kernel's last callback"
}

# The card battery through the Windows console (the Linux runner's --windows,
# which runs the Windows runner in this prefix), from the unpacked zip as a
# vendor gets it: every case's verdict and result as on Linux, and a faulty
# kernel DLL (one that never asks for the PIN) failing there as it does on
# Linux.
case_battery() {
  local dir=$work/battery
  local zip_bench=$dir/unpacked/emv-console-win32
  mkdir -p "$dir"
  unzip -q "$win_build/emv-console-win32.zip" -d "$dir/unpacked" || return 1
  "$linux_bench/emv-conformance" -j2 >"$dir/linux.txt" 2>&1 || { tail -n 5 "$dir/linux.txt" >&2; return 1; }
  "${wine_env[@]}" "$linux_bench/emv-conformance" --windows --windows-bench "$zip_bench" -j2 \
    --junit "$dir/windows.xml" >"$dir/windows.txt" 2>&1 || { grep -E ' fail |cases,' "$dir/windows.txt" >&2; return 1; }
  rows() { grep -E '^[a-z0-9_]+ ' "$1" | awk '{ print $1, $2, $3, $4 }'; }
  diff <(rows "$dir/linux.txt") <(rows "$dir/windows.txt") >&2 || return 1
  grep -E '^# [0-9]+ cases' "$dir/windows.txt"
  local status=0
  "${wine_env[@]}" "$linux_bench/emv-conformance" --windows --windows-bench "$zip_bench" -j2 --only '^(default|cda)$' \
    --kernel "$win_build/variants/no_pin/emv_ker.dll" >"$dir/faulty.txt" 2>&1 || status=$?
  ((status == 1)) && grep -q 'pin: expected asked, got not-asked' "$dir/faulty.txt" ||
    { echo "  a kernel DLL that never asks for the PIN: exit $status" >&2; tail -n 5 "$dir/faulty.txt" >&2; return 1; }
}

cases=("$@")
((${#cases[@]})) || cases=("${all_cases[@]}")
for name in "${cases[@]}"; do
  declare -F "case_$name" >/dev/null || { echo "unknown case $name; cases: ${all_cases[*]}" >&2; exit 2; }
done

start_display
start_wine
passed=0 failed=0
for name in "${cases[@]}"; do
  started=$SECONDS
  if "case_$name"; then
    passed=$((passed + 1))
    echo "PASS $name ($((SECONDS - started)) s)"
  else
    failed=$((failed + 1))
    echo "FAIL $name ($((SECONDS - started)) s)"
  fi
done
echo "windows: $passed passed, $failed failed"
((failed == 0))
