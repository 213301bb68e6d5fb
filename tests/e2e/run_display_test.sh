#!/usr/bin/env bash
# scripts/run.sh with a display that does not answer: one line says so, the
# headless demo runs instead, and no runtime directory is left behind.
#   run_display_test.sh BUILD_DIR SILENT_DISPLAY CASE
# CASE: absent (nothing at the display) or silent (a socket that accepts and
# never answers). The bench is used as built (EMV_NO_BUILD).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "$1" && pwd)
SILENT_DISPLAY=$2
CASE=$3

skip() { echo "SKIP: $*"; exit 77; }
fail() {
  echo "FAIL ($CASE): $*" >&2
  [[ -f $WORK/stderr ]] && { echo "--- stderr:" >&2; cat "$WORK/stderr" >&2; }
  exit 1
}
[[ -x $BUILD/bench/emv-console ]] || skip "no console on the bench"

WORK=$(mktemp -d)
HELPER_PID=
SOCKET=
cleanup() {
  [[ -n $HELPER_PID ]] && kill "$HELPER_PID" 2>/dev/null || true
  [[ -n $SOCKET ]] && rm -f "$SOCKET"
  rm -rf "$WORK"
}
trap cleanup EXIT

# A display number far above those Xvfb picks for the other tests.
number=$((400 + $$ % 500))
while [[ -e /tmp/.X11-unix/X$number || -e /tmp/.X$number-lock ]]; do number=$((number + 1)); done
if [[ $CASE == silent ]]; then
  [[ -d /tmp/.X11-unix && -w /tmp/.X11-unix ]] || skip "cannot make a display socket"
  SOCKET=/tmp/.X11-unix/X$number
  "$SILENT_DISPLAY" "$SOCKET" >"$WORK/helper" &
  HELPER_PID=$!
  timeout 5 bash -c "until grep -q ready '$WORK/helper'; do sleep 0.05; done" || fail "the silent display did not start"
fi

runtime_dirs() { ls -d /tmp/runtime-* 2>/dev/null | sort || true; }
runtime_dirs >"$WORK/dirs.before"
started=$SECONDS
code=0
# As an operator without a login session (no runtime directory set), on the
# built-in card rather than one a PC/SC test may have put in a slot.
env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:$number EMV_NO_BUILD=1 BUILD_DIR="$BUILD" \
  SMARTCARD_READER=virtual \
  timeout 60 "$ROOT/scripts/run.sh" --pane-file "$WORK/pane" >"$WORK/stdout" 2>"$WORK/stderr" || code=$?
echo "$CASE: run.sh ended with $code after $((SECONDS - started)) s"

((code == 0)) || fail "exit status $code"
[[ $(grep -c "does not answer" "$WORK/stderr") == 1 ]] || fail "not one line about the display"
grep -qF "Start_EmvExamle() result is ok." "$WORK/pane" || fail "the headless demo did not run"
runtime_dirs >"$WORK/dirs.after"
new_dirs=$(comm -13 "$WORK/dirs.before" "$WORK/dirs.after")
[[ -z $new_dirs ]] || fail "left behind: $new_dirs"
echo "ok: $CASE"
