#!/usr/bin/env bash
# A kernel library built by someone else from the installed contract only
# (headers and pkg-config file of `cmake --install`), dropped into a copy of
# the bench: the battery runs against it and gives a readable report.
#   other_kernel_test.sh BUILD_DIR BENCH_DIR
set -euo pipefail
BUILD=$1
BENCH=$2
root=$(cd "$(dirname "$0")/../.." && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cc pkg-config; do command -v "$tool" >/dev/null || skip "no $tool"; done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" 2>&1 || fail "install: $(tail -n 5 "$WORK/install.log")"
for header in emv_ker_api.h smartcard_api.h; do
  cmp -s "$root/binding/$header" "$WORK/prefix/include/emv-console/$header" || fail "$header not installed as it is"
done
cflags=$(PKG_CONFIG_PATH=$WORK/prefix/share/pkgconfig pkg-config --cflags emv-console) || fail "no emv-console.pc"
include_dir=${cflags#-I}
include_dir=${include_dir%% *}
[[ $cflags == -I* && -f $include_dir/emv_ker_api.h ]] || fail "pkg-config gives $cflags"

mkdir "$WORK/bench"
# shellcheck disable=SC2086  # the flags are words
cc -shared -fPIC -Wall -Werror $cflags "$(dirname "$0")/other_kernel.c" -o "$WORK/bench/libemv_ker.so" ||
  fail "the kernel does not build against the installed contract"
cp -r "$BENCH"/{emv-console,libSmartCard.so,reader.txt,test_ttype14.cfg,profiles,battery} "$WORK/bench/"

status=0
"$root/scripts/conformance.sh" --junit "$WORK/report.xml" "$WORK/bench" >"$WORK/report.txt" 2>&1 || status=$?
cat "$WORK/report.txt"
((status == 1)) || fail "conformance.sh ended with $status, not 1 (failures)"
report=$(<"$WORK/report.txt")
[[ $report == *"another kernel: result codes only"* ]] || fail "the report does not say which checks it made"
expect_row() {  # expect_row CASE EXPECTED GOT VERDICT
  grep -Eq "^$1 +$2 +$3 +$4( |$)" "$WORK/report.txt" || fail "no row \"$1 $2 $3 $4\""
}
expect_row default 0x10 0x55 fail
expect_row cancel_at_amount 0x03 0x03 pass
expect_row 'cancel_at_pin' '0x03\|0x14' 0x03 pass
expect_row under_floor_offline_card 0x00 - skip
# Terminal setups are our kernel's format: another kernel skips those cases.
cases=$(grep -Evc '^(#|$)' "$BENCH/battery/battery.txt")
setups=$(grep -Ec '^[^#].* setup=' "$BENCH/battery/battery.txt")
grep -Eq "<testsuite name=\"emv-conformance\" tests=\"$cases\" failures=\"[1-9][0-9]*\" skipped=\"$setups\"" \
  "$WORK/report.xml" || fail "JUnit summary: $(grep '<testsuite' "$WORK/report.xml")"
[[ $(grep -c '<testcase ' "$WORK/report.xml") == "$cases" ]] || fail "not one JUnit test case per case"
echo "PASS"
