#!/usr/bin/env bash
# Builds the Debian package, unpacks it into a scratch root (no real
# install) and, from a fresh bench directory, runs one whole headless
# transaction through the unpacked wrapper; later starts in the same
# directory must keep the operator's files.
#   package_test.sh CPACK_CONFIG BENCH_DIR
set -euo pipefail
CONFIG=$1
BENCH=$2
STEP_TIMEOUT=${STEP_TIMEOUT:-60}

skip() { echo "SKIP: $*"; exit 77; }
[[ -e $BENCH/libemv_ker.so && -e $BENCH/libSmartCard.so && -x $BENCH/emv-console ]] ||
  skip "the stand-in libraries or the console are not built"
[[ -e $CONFIG ]] || skip "no package configuration ($CONFIG)"
for tool in cpack dpkg-deb; do command -v "$tool" >/dev/null || skip "no $tool"; done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$CONFIG" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 ||
  fail "cpack: $(tail -n 20 "$WORK/cpack.log")"
debs=("$WORK"/package/*.deb)
[[ -e ${debs[0]} ]] || fail "no package made"
dpkg-deb -x "${debs[0]}" "$WORK/root"
depends=$(dpkg-deb -f "${debs[0]}" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libssl3 fonts-liberation2; do
  [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed: $depends"
done

# The library contracts, for those who build a kernel or reader library.
for file in usr/include/emv-console/emv_ker_api.h usr/include/emv-console/smartcard_api.h \
    usr/share/pkgconfig/emv-console.pc; do
  [[ -f $WORK/root/$file ]] || fail "the package lacks /$file"
done

run_console() {  # run_console DIR: the demo transaction through the wrapper
  (cd "$1" && SMARTCARD_INSERT_POLLS=0 SMARTCARD_REMOVE_POLLS=0 \
    timeout "$STEP_TIMEOUT" "$WORK/root/usr/bin/emv-console" --headless --script demo.script \
      --pane-file pane.txt >stdout.txt 2>stderr.txt)
}

mkdir "$WORK/bench"
run_console "$WORK/bench" || fail "exit code $?: $(tail -n 20 "$WORK/bench/stderr.txt")"
grep -q "^emv-console: setting up a bench in $WORK/bench" "$WORK/bench/stderr.txt" ||
  fail "the wrapper did not say it set up the bench"
for file in reader.txt test_ttype14.cfg demo.script profiles/default.json; do
  [[ -e $WORK/bench/$file ]] || fail "$file was not copied into the fresh bench"
done
pane=$(<"$WORK/bench/pane.txt")
for line in $'\r\nInit_EMVKernel() ok.' $'\r\nEMV result = ' $'\r\nStart_EmvExamle() result is ok.'; do
  [[ $pane == *"$line"* ]] || fail "the pane lacks \"${line#$'\r\n'}\""
done
[[ $pane == *$'\r\nEmv uninit...' ]] || fail "the pane does not end with the shut-down"

# A bench missing only its setup file gets it back; the operator's own
# reader.txt stays. A complete bench is left alone.
echo "# edited by the operator" >>"$WORK/bench/reader.txt"
cp "$WORK/bench/reader.txt" "$WORK/reader.edited"
rm "$WORK/bench/test_ttype14.cfg"
run_console "$WORK/bench" || fail "second run: exit code $?"
grep -q "setting up a bench" "$WORK/bench/stderr.txt" || fail "the wrapper did not restore the setup file"
[[ -e $WORK/bench/test_ttype14.cfg ]] || fail "test_ttype14.cfg was not copied again"
cmp -s "$WORK/reader.edited" "$WORK/bench/reader.txt" || fail "the wrapper overwrote the operator's reader.txt"
run_console "$WORK/bench" || fail "third run: exit code $?"
! grep -q "setting up a bench" "$WORK/bench/stderr.txt" || fail "the wrapper set up a complete bench again"
# The battery's runner and the battery come with it, and need no source tree.
(cd "$WORK/bench" && timeout "$STEP_TIMEOUT" "$WORK/root/usr/bin/emv-conformance" --only '^(default|cda|dda_ca_key_expired)$' \
  >conformance.txt 2>&1) || fail "the packaged battery: $(tail -n 5 "$WORK/bench/conformance.txt")"
grep -q "# 3 cases, 3 passed, 0 failed, 0 skipped" "$WORK/bench/conformance.txt" ||
  fail "the packaged battery did not run its cases: $(tail -n 3 "$WORK/bench/conformance.txt")"
echo "package $(basename "${debs[0]}") unpacked and ran a whole transaction and the battery"
