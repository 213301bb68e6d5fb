#!/usr/bin/env bash
# A kernel library built by someone else from the installed contract only
# (headers and pkg-config file of `cmake --install`), judged by the installed
# runner alone: no source tree, no bench copied by hand.
#   other_kernel_test.sh BUILD_DIR
set -euo pipefail
BUILD=$1
root=$(cd "$(dirname "$0")/../.." && pwd)

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in cc pkg-config xmllint; do command -v "$tool" >/dev/null || skip "no $tool"; done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cmake --install "$BUILD" --prefix "$WORK/prefix" >"$WORK/install.log" 2>&1 || fail "install: $(tail -n 5 "$WORK/install.log")"
for header in emv_ker_api.h smartcard_api.h; do
  cmp -s "$root/binding/$header" "$WORK/prefix/include/emv-console/$header" || fail "$header not installed as it is"
done
cflags=$(PKG_CONFIG_PATH=$WORK/prefix/share/pkgconfig pkg-config --cflags emv-console) || fail "no emv-console.pc"
mkdir "$WORK/kernel" "$WORK/elsewhere"
# shellcheck disable=SC2086  # the flags are words
cc -shared -fPIC -Wall -Werror $cflags "$(dirname "$0")/other_kernel.c" -o "$WORK/kernel/libother_kernel.so" ||
  fail "the kernel does not build against the installed contract"

status=0
(cd "$WORK/elsewhere" && "$WORK/prefix/bin/emv-conformance" --kernel "$WORK/kernel/libother_kernel.so" -j2 \
  --junit "$WORK/report.xml") >"$WORK/report.txt" 2>&1 || status=$?
cat "$WORK/report.txt"
((status == 1)) || fail "emv-conformance ended with $status, not 1 (failures)"
report=$(<"$WORK/report.txt")
[[ $report == *"libother_kernel.so, another kernel"* ]] || fail "the report does not say which kernel it judged"
expect_row() {  # expect_row CASE EXPECTED GOT VERDICT
  grep -Eq "^$1 +$2 +$3 +$4 " "$WORK/report.txt" || fail "no row \"$1 $2 $3 $4\""
}
expect_row default 0x10 0x55 fail
expect_row cancel_at_amount 0x03 0x03 pass
expect_row cancel_at_pin '0x03\|0x14' 0x03 pass
expect_row under_floor_offline_card 0x00 - skip
grep -Eq '^default .*result: expected 0x10, got 0x55; ac1: expected ARQC\+CDA, got none' "$WORK/report.txt" ||
  fail "the failure does not say what was expected and what came back"

# Well-formed whatever the kernel printed, one testcase per case, the
# skipped ones those that need a terminal setup of this kernel's own.
xmllint --noout "$WORK/report.xml" || fail "the JUnit report is not well-formed XML"
battery=$WORK/prefix/share/emv-console/battery/battery.txt
cases=$(grep -Ec '^[a-z0-9_]+ ' "$battery")
setups=$(grep -Ec '^[a-z0-9_]+ .* setup=' "$battery")
grep -Eq "<testsuite name=\"emv-conformance\" tests=\"$cases\" failures=\"[1-9][0-9]*\" errors=\"0\" skipped=\"$setups\"" \
  "$WORK/report.xml" || fail "JUnit summary: $(grep '<testsuite' "$WORK/report.xml")"
[[ $(grep -c '<testcase ' "$WORK/report.xml") == "$cases" ]] || fail "not one JUnit test case per case"
for property in 'name="expected.result" value="0x10"' 'name="actual.result" value="0x55"' \
  'name="rule" value="EMV Book 3, 10.9' 'name="card" value="cards/shipped_default.json"'; do
  grep -q "$property" "$WORK/report.xml" || fail "no property $property"
done
grep -q 'other kernel: \\x01\\x1B\[31m\\xFF\\xFE\\x80 &lt;&amp;&quot;&apos;&gt; \]\]&gt; \\xC3(' "$WORK/report.xml" ||
  fail "the kernel's bytes are not in the report, escaped"
echo "PASS"
