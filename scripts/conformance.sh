#!/usr/bin/env bash
# Runs the card battery (BENCH_DIR/battery/battery.txt) against whatever
# libemv_ker.so the bench holds: one headless console run per case, with the
# virtual reader holding the case's card. Compares the result code the
# console shows; with this project's kernel (recognised by the trace it
# writes under EMV_KERNEL_TRACE) also TVR, TSI and CVM results.
#
#   scripts/conformance.sh [--junit FILE] [--setups DIR] [--only REGEX] [BENCH_DIR]
#
#   BENCH_DIR      a ready bench (default: build/bench of this checkout)
#   --junit FILE   also write the results as JUnit XML (or CONFORMANCE_JUNIT=FILE)
#   --setups DIR   terminal setup files for another kernel, named as in the
#                  table's setup= option, each used whole as test_ttype14.cfg;
#                  without it such cases are skipped for another kernel
#   --only REGEX   run only the cases whose name matches
#
# Exit status: 0 every case run passed, 1 a case failed, 2 the bench or the
# arguments are unusable.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
junit=${CONFORMANCE_JUNIT:-}
setups_dir=""
only=""
bench=""
case_timeout=${CONFORMANCE_CASE_TIMEOUT:-60}

usage() {  # usage STATUS
  sed -n '8,18p' "$0" | sed 's/^# \{0,1\}//'
  exit "$1"
}

while (($#)); do
  case $1 in
    --junit) junit=${2:?}; shift 2 ;;
    --setups) setups_dir=$(cd "${2:?}" && pwd) || exit 2; shift 2 ;;
    --only) only=${2:?}; shift 2 ;;
    -h | --help) usage 0 ;;
    -*) echo "conformance: unknown option $1" >&2; usage 2 >&2 ;;
    *) [[ -z $bench ]] || usage 2 >&2; bench=$1; shift ;;
  esac
done
given=${bench:-$root/build/bench}
bench=$(cd "$given" 2>/dev/null && pwd) || { echo "conformance: no bench folder $given" >&2; exit 2; }
battery=$bench/battery
for needed in "$bench/emv-console" "$bench/libemv_ker.so" "$bench/libSmartCard.so" "$bench/reader.txt" "$battery/battery.txt"; do
  [[ -e $needed ]] || { echo "conformance: the bench lacks $needed (build it first)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/conformance.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

# --- one console run -------------------------------------------------------

write_script() {  # write_script OPERATOR FILE
  {
    echo 'init'
    echo 'wait "Init_EMVKernel() ok." 30'
    echo 'start'
    case $1 in
      close-at-amount)
        echo 'wait "emv_fGetTrData() Start waiting of hEvent_GetAmount" 30' ;;
      close-at-pin)
        echo 'wait "Start EMV Transaction" 30'
        echo 'amount'
        echo 'wait "emv_fGetCryptPin() Start waiting of hEvent_GetCryptPin" 30' ;;
      *)
        # Both entries confirmed at once: the kernel passes each wait when it comes.
        echo 'wait "Start EMV Transaction" 30'
        echo 'amount'
        echo 'pin'
        echo 'wait "Start_EmvExamle() result is ok." 60' ;;
    esac
    echo 'close'
  } >"$2"
}

# run_console DIR CARD SETUP_FILE OPERATOR: the console in DIR, as the
# operator would start it from the bench; its exit status.
run_console() {
  local dir=$1
  mkdir -p "$dir"
  cp "$bench/reader.txt" "$dir/"
  [[ -z $3 ]] || cp "$3" "$dir/test_ttype14.cfg"
  write_script "$4" "$dir/script"
  # The virtual reader, whatever PC/SC readers hold cards; no polling waits.
  (cd "$dir" && exec env SMARTCARD_READER=virtual SMARTCARD_CARD="$2" SMARTCARD_INSERT_POLLS=0 \
      SMARTCARD_REMOVE_POLLS=0 EMV_KERNEL_TRACE="$dir/trace" \
      timeout -k 5 "$case_timeout" "$bench/emv-console" --headless --script "$dir/script" \
      --pane-file "$dir/pane" >"$dir/stdout" 2>"$dir/stderr")
}

result_of() {  # the last "EMV result = N" of a run, decimal; empty when none
  local text
  text=$(grep -aho 'EMV result = [0-9]*' "$1/pane" "$1/stderr" 2>/dev/null | tail -n 1)
  echo "${text##* }"
}

data_of() {  # data_of DIR TAG: the value the kernel's trace ends with, or none
  local value
  value=$(grep -a "^DATA: $2 " "$1/trace" 2>/dev/null | tail -n 1)
  if [[ -n $value ]]; then echo "${value#DATA: "$2" }"; else echo none; fi
}

# Our kernel writes its steps to EMV_KERNEL_TRACE; another kernel does not.
ours=false
probe=$work/probe
run_console "$probe" "$bench/profiles/default.json" "$bench/test_ttype14.cfg" answer
if ! grep -aq 'Init_EMVKernel() ok.' "$probe/pane" "$probe/stderr" 2>/dev/null; then
  echo "conformance: the console does not come up with this bench's libraries:" >&2
  tail -n 5 "$probe/stderr" >&2
  exit 2
fi
grep -aqx 'STEP: start' "$probe/trace" 2>/dev/null && ours=true

# --- the table ---------------------------------------------------------------

names=() verdicts=() notes=() seconds=()
failures=0 skips=0
start_all=$SECONDS
printf '%-44s %-10s %-6s %-7s %s\n' CASE EXPECTED GOT VERDICT NOTE
kernel_kind=$($ours && echo "this project's kernel: TVR, TSI and CVM results checked" || echo "another kernel: result codes only")
echo "# $bench/libemv_ker.so, $kernel_kind"

hex_code() { [[ -n $1 ]] && printf '0x%02X' "$1" || echo '-'; }

matches_result() {  # matches_result GOT_DECIMAL EXPECTED(a|b)
  local alternative
  local IFS='|'
  for alternative in $2; do
    [[ -n $1 ]] && (($1 == alternative)) && return 0
  done
  return 1
}

check_case() {  # sets verdict and note
  local name=$1 card=$2 expected=$3 tvr=$4 tsi=$5 cvm=$6
  shift 6
  local setup="" operator=answer pan="" option
  for option in "$@"; do
    case $option in
      setup=*) setup=${option#setup=} ;;
      operator=*) operator=${option#operator=} ;;
      pan=*) pan=${option#pan=} ;;
      *) verdict=fail note="unknown option $option in the table"; return ;;
    esac
  done
  local dir=$work/cases/$name setup_file=$bench/test_ttype14.cfg
  if [[ -n $setup ]]; then
    setup_file=$work/setup-$name.cfg
    if $ours; then
      cat "$bench/test_ttype14.cfg" "$battery/setups/$setup" >"$setup_file"
    elif [[ -n $setups_dir && -f $setups_dir/$setup ]]; then
      setup_file=$setups_dir/$setup
    else
      verdict=skip note="needs terminal setup $setup for this kernel (--setups)"
      return
    fi
  fi
  run_console "$dir" "$battery/$card" "$setup_file" "$operator"
  local status=$?
  got=$(result_of "$dir")
  verdict=pass note=""
  # A console that ends badly (a wait timed out, a crash, a sanitizer's
  # report) fails the case whatever it showed before.
  if ((status != 0)); then
    verdict=fail note="console exit $status: $(grep -av '^$' "$dir/stderr" | tail -n 1)"
    return
  fi
  if ! matches_result "$got" "$expected"; then
    verdict=fail
    [[ -n $got ]] || note="no result shown"
    return
  fi
  if [[ -n $pan ]] && ! grep -aqF "PAN = $pan" "$dir/pane"; then
    verdict=fail note="PAN $pan not shown"
  fi
  $ours || return
  local tag want have
  for tag in 95:$tvr 9B:$tsi 9F34:$cvm; do
    want=${tag#*:} tag=${tag%%:*}
    [[ $want == - ]] && continue
    have=$(data_of "$dir" "$tag")
    [[ $have == "$want" ]] && continue
    verdict=fail
    note+="${note:+, }$tag $have, not $want"
  done
}

while read -r name card expected tvr tsi cvm options; do
  [[ -z $name || $name == \#* ]] && continue
  [[ -n $only && ! $name =~ $only ]] && continue
  began=$SECONDS got=""
  # shellcheck disable=SC2086  # options are blank-separated words
  check_case "$name" "$card" "$expected" "$tvr" "$tsi" "$cvm" $options
  case $verdict in
    fail) ((failures++)) ;;
    skip) ((skips++)) ;;
  esac
  names+=("$name") verdicts+=("$verdict") notes+=("$note") seconds+=($((SECONDS - began)))
  row=$(printf '%-44s %-10s %-6s %-7s %s' "$name" "$expected" "$(hex_code "$got")" "$verdict" "$note")
  echo "${row%"${row##*[! ]}"}"
done <"$battery/battery.txt"

total=${#names[@]}
echo "# $total cases, $((total - failures - skips)) passed, $failures failed, $skips skipped, $((SECONDS - start_all)) s"

# --- JUnit XML ---------------------------------------------------------------

xml() {
  local text=${1//&/&amp;}
  text=${text//</&lt;}
  text=${text//>/&gt;}
  echo "${text//\"/&quot;}"
}

if [[ -n $junit ]]; then
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    printf '<testsuite name="emv-conformance" tests="%d" failures="%d" skipped="%d" time="%d">\n' \
      "$total" "$failures" "$skips" $((SECONDS - start_all))
    printf '  <properties><property name="kernel" value="%s"/></properties>\n' "$(xml "$kernel_kind")"
    for i in "${!names[@]}"; do
      printf '  <testcase classname="battery" name="%s" time="%d"' "$(xml "${names[i]}")" "${seconds[i]}"
      case ${verdicts[i]} in
        pass) echo '/>' ;;
        fail) printf '><failure message="%s"/></testcase>\n' "$(xml "${notes[i]:-wrong result code}")" ;;
        skip) printf '><skipped message="%s"/></testcase>\n' "$(xml "${notes[i]}")" ;;
      esac
    done
    echo '</testsuite>'
  } >"$junit" || { echo "conformance: cannot write $junit" >&2; exit 2; }
fi

((failures == 0))
