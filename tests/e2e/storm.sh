#!/usr/bin/env bash
# Shut-down storm: a seeded random sequence of operator commands at random
# moments (start, amount, pin, uninit, init, close), played headless. The
# console must end by itself within the time limit, with exit code 0 and
# no sanitizer report, whatever state the sequence leaves it in.
#   storm.sh BENCH_DIR SEED [COMMANDS]
set -euo pipefail
BENCH=$(cd "$1" && pwd)
SEED=$2
COMMANDS=${3:-20}
LIMIT=${STORM_TIME_LIMIT:-90}  # seconds; sanitizer builds are slow

[[ -x $BENCH/emv-console && -e $BENCH/libemv_ker.so && -e $BENCH/libSmartCard.so ]] || {
  echo "SKIP: the bench has no console or no stand-in libraries"
  exit 77
}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
RANDOM=$SEED

# Weighted towards the commands that meet a running transaction; a close
# (about one command in 20) ends the sequence early.
COMMAND_POOL=(start start start amount amount pin pin init init uninit uninit refused_amount)

emit() {
  case $1 in
    refused_amount) printf 'amount 12\npress IDCANCEL\n' ;;  # refused, then given up
    *) echo "$1" ;;
  esac
}

generate_script() {
  echo init
  for ((i = 0; i < COMMANDS; i++)); do
    echo "sleep $((RANDOM % 300))"
    ((RANDOM % 20 == 0)) && break
    emit "${COMMAND_POOL[RANDOM % ${#COMMAND_POOL[@]}]}"
  done
  echo close
}
generate_script >"$WORK/script"

# Card arrival and removal: at once or after a 1 s poll, by seed.
insert_polls=$((SEED % 2))
remove_polls=$((SEED / 2 % 2))
code=0
(cd "$BENCH" && SMARTCARD_INSERT_POLLS=$insert_polls SMARTCARD_REMOVE_POLLS=$remove_polls \
  timeout -k 5 "$LIMIT" ./emv-console --headless --script "$WORK/script" >"$WORK/stdout" 2>"$WORK/stderr") || code=$?

report() {
  echo "FAIL: seed $SEED: $1 (insert polls $insert_polls, remove polls $remove_polls)" >&2
  echo "---- script" >&2; cat "$WORK/script" >&2
  echo "---- standard error (tail)" >&2; tail -n 40 "$WORK/stderr" >&2
  exit 1
}
((code != 124 && code != 137)) || report "no end within $LIMIT s"
((code == 0)) || report "exit code $code"
! grep -qE 'Sanitizer|runtime error:' "$WORK/stderr" || report "sanitizer report"
echo "seed $SEED: $(grep -vc '^sleep' "$WORK/script") commands, exit 0"
