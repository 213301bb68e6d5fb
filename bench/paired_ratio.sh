#!/usr/bin/env bash
# The console's share of a transaction as a ratio, measured by pairing: in
# each round, on one CPU, the whole kernel transaction alone (bench_kernel,
# the default card) and then the same transaction through the headless
# console (bench_session, "Start EMV Transaction" to "EMV result"), each a
# median over its own runs; the ratio of the two medians per round, then
# min / median / max over the rounds. Pairing in turn keeps a change in the
# machine's load from landing on one side only.
#
#   bench/paired_ratio.sh [BUILD_DIR] [ROUNDS]      (default build/, 9 rounds)
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
rounds=${2:-9}
cpu=${PAIRED_CPU:-0}
programs=$build/benchmarks

kernel_ms() {
  taskset -c "$cpu" "$programs/bench_kernel" --benchmark_filter='BM_KernelTransaction/0$' \
    --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null | awk -F, 'NR > 1 { print $3 }'
}
console_ms() {
  taskset -c "$cpu" "$programs/bench_session" 60 | sed -n 's/.*: median \([0-9.]*\) ms.*/\1/p'
}

ratios=()
for ((r = 1; r <= rounds; r++)); do
  k=$(kernel_ms)
  c=$(console_ms)
  ratio=$(awk -v c="$c" -v k="$k" 'BEGIN { printf "%.3f", c / k }')
  ratios+=("$ratio")
  printf 'round %d: kernel alone %.3f ms, through the console %.3f ms, ratio %s\n' "$r" "$k" "$c" "$ratio"
done
printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  printf "console / kernel alone: min %s, median %s, max %s over %d rounds\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'
