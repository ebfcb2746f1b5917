#!/usr/bin/env bash
# --max-seconds under load: BATCHES batches of kzr render at once (default 15), each
# -j JOBS (default 15) --max-seconds SECONDS (default 5) over JOBS copies of the 4 KiB re-walk
# fixture, whose pictures take far longer than the bound, so that every worker of every batch is
# stopped at its deadline while the others draw. Each batch's wall time is timed around the
# whole command; the table gives the median, the least and the most beside the bound, and the
# lines after it what was left: processes of kzr's and temporary files. Each batch should end
# within its bound plus a fraction of a second. KZR_BENCH_KZR names another kzr to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

batches="${1:-15}" jobs="${2:-15}" bound="${3:-5}"
kzr="${KZR_BENCH_KZR:-}"
if [ -z "$kzr" ]; then buildForBench; fi
kzr=$(realpath "$kzr")
makeScratch

for ((b = 0; b < batches; ++b)); do
  mkdir -p "$out/batch$b"
  for ((i = 0; i < jobs; ++i)); do
    cp fuzz/regressions/seek-back-rewalk-4k.kzr "$out/batch$b/r$i.kzr"
  done
done

echo "Cores (nproc): $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((b = 0; b < batches; ++b)); do
  (
    start=$(date +%s.%N)
    status=0
    "$kzr" render "$out/batch$b"/*.kzr -o "$out/pictures$b" -j "$jobs" --max-seconds "$bound" \
      2>"$out/err$b" || status=$?
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" -v s="$status" 'BEGIN { printf "%.3f %d\n", b - a, s }' \
      >"$out/time$b"
  ) &
done
wait

cat "$out"/time* | sort -g | awk -v bound="$bound" -v batches="$batches" -v jobs="$jobs" '
  { t[NR] = $1; if ($2 != 1) odd++ }
  END {
    m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    print ""
    printf "| %d batches at once, each -j %d --max-seconds %s | median, s | least, s | most, s | most past the bound, s |\n", batches, jobs, bound
    print "|---|---|---|---|---|"
    printf "| wall time of each batch | **%.2f** | %.2f | %.2f | **%.2f** |\n", m, t[1], t[NR], t[NR] - bound
    if (odd) printf "%d batches did not end with status 1\n", odd
  }'
stopped=$(cat "$out"/err* | grep -c "not done within" || true)
echo
echo "Archives stopped at their bound: $stopped of $((batches * jobs))"
echo "Processes of kzr left: $(pgrep -c -f "$out" || true)"
echo "Temporary files left: $(find "$out" -name '.kzr-*' | wc -l)"
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
