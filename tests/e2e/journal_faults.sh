#!/usr/bin/env bash
# The console with a journal it cannot have: one it cannot open does not
# start (exit 1, the reason said), one that fails while it runs is reported
# in the log and ends the session with exit 1.
#   journal_faults.sh BENCH_DIR
set -euo pipefail
BENCH=$(cd "$1" && pwd)
[[ -x $BENCH/emv-console ]] || { echo "SKIP: the bench has no console"; exit 77; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
printf 'press IDC_BUTTON_EMVUNINIT\nwait IDC_BUTTON_EMVUNINIT 10\n' >"$WORK/script"

# run_console JOURNAL: exit code in $code, standard error in $WORK/err
run_console() {
  code=0
  (cd "$BENCH" && exec ./emv-console --headless --script "$WORK/script" --journal "$1" \
      --pane-file "$WORK/pane" >/dev/null 2>"$WORK/err") || code=$?
}

while IFS='|' read -r journal said; do
  run_console "$journal"
  ((code == 1)) || fail "$journal: exit code $code, not 1"
  grep -q -F "[Journal] Cannot open the journal file $journal: $said." "$WORK/err" ||
    fail "$journal: no reason given: $(cat "$WORK/err")"
  [[ ! -s $WORK/pane ]] || fail "$journal: the console started"
done <<LIST
$WORK/no-such-dir/journal.log|No such file or directory
$WORK|Is a directory
LIST

run_console /dev/full
((code == 1)) || fail "/dev/full: exit code $code, not 1"
grep -q -F "Journal: cannot write /dev/full: No space left on device." "$WORK/err" ||
  fail "/dev/full: the failure is not reported: $(cat "$WORK/err")"
grep -q -F "Journal: cannot write /dev/full" "$WORK/pane" || fail "/dev/full: the pane does not say it"
exit "$failed"
