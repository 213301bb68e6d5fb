#!/usr/bin/env bash
# A benchmark program run ROUNDS times (Google Benchmark repetitions, or
# whole runs for the programs that time themselves), each figure summed up
# as min / median / max over the rounds, so a README figure says how much
# it moves rather than what one run happened to give.
#
#   bench/rounds.sh ROUNDS PROGRAM [ARGS...]        # a Google Benchmark program
#
# Prints one line per benchmark: name, unit, then min median max of the CPU
# time (real time for the benchmarks that use it).
set -euo pipefail
rounds=${1:?rounds}
shift
"$@" --benchmark_repetitions="$rounds" --benchmark_report_aggregates_only=false --benchmark_format=csv 2>/dev/null |
  awk -F, '
    # name,iterations,real_time,cpu_time,time_unit,...
    NR == 1 || $1 ~ /_(mean|median|stddev|cv|BigO|RMS)"?$/ { next }
    {
      name = $1; gsub(/"/, "", name)
      # Benchmarks timed on the wall clock or by hand say so in their name.
      t = (name ~ /(real|manual)_time/) ? $3 : $4
      values[name] = values[name] " " t; unit[name] = $5
      if (!(name in seen)) { seen[name] = 1; order[++n] = name }
    }
    END {
      for (i = 1; i <= n; i++) {
        name = order[i]; k = split(values[name], v, " ")
        for (a = 1; a <= k; a++) for (b = a + 1; b <= k; b++) if (v[b] + 0 < v[a] + 0) { t = v[a]; v[a] = v[b]; v[b] = t }
        printf "%-60s %-3s min %.3g  median %.3g  max %.3g  (%d rounds)\n", name, unit[name], v[1], v[int((k + 1) / 2)], v[k], k
      }
    }'
