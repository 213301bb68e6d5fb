#!/usr/bin/env bash
# Every figure of the README's Benchmarks section, measured again: each
# benchmark over ROUNDS rounds, summed up as min / median / max, under the
# name the README gives beside the figure. Run it on a quiet machine; it
# takes a few minutes.
#
#   bench/figures.sh [BUILD_DIR] [ROUNDS]          (default build/, 5 rounds)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-5}
programs=$build/benchmarks
summary() { sort -n | awk '{ v[NR] = $1 } END { printf "min %s  median %s  max %s  (%d rounds)\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'; }

for program in bench_console bench_tlv bench_kernel; do
  echo "== $program"
  "$here/rounds.sh" "$rounds" "$programs/$program"
done
for backend in headless qt; do
  echo "== bench_log $backend"
  QT_QPA_PLATFORM=offscreen "$here/rounds.sh" "$rounds" "$programs/bench_log" "$backend"
done
if command -v xvfb-run >/dev/null && [[ -x $programs/bench_startup ]]; then
  echo "== bench_startup (xvfb-run)"
  xvfb-run -a "$here/rounds.sh" "$rounds" "$programs/bench_startup"
fi

echo "== paired_ratio.sh"
"$here/paired_ratio.sh" "$build" "$((rounds * 2 - 1))" | tail -n 1

for journal in "" --journal; do
  echo "== bench_session 300 $journal"
  spans=() rates=()
  for ((r = 1; r <= rounds; r++)); do
    out=$("$programs/bench_session" 300 $journal)
    spans+=("$(sed -n 's/.*: median \([0-9.]*\) ms.*/\1/p' <<<"$out")")
    rates+=("$(sed -n 's/whole session: \([0-9.]*\) transactions per second.*/\1/p' <<<"$out")")
  done
  echo "\"Start EMV Transaction\" to \"EMV result\", median ms: $(printf '%s\n' "${spans[@]}" | summary)"
  echo "session pace, transactions per second: $(printf '%s\n' "${rates[@]}" | summary)"
done

echo "== soak_full (tests/e2e/soak.sh, 1,000 transactions and 100 cycles)"
rates=()
for ((r = 1; r <= (rounds + 1) / 2; r++)); do
  out=$("$here/../tests/e2e/soak.sh" "$build/bench" 1000 100)
  grep -v 'transactions per second' <<<"$out" || true
  rates+=("$(sed -n 's/.*: \([0-9.]*\) transactions per second/\1/p' <<<"$out")")
done
echo "transactions per second: $(printf '%s\n' "${rates[@]}" | summary)"
