#!/usr/bin/env bash
# What a file manager waits for per thumbnail: the thumbnailer's own command line
# (kzr render --fit --size N --max-seconds 5) at 128 and 256 pixels, beside one display pass
# (kzr info), on the demo and on the benchmark archives of each size given (in MiB, default
# 1 and 16), and the floor under every thumbnail: Mesa's start alone, kzr render's context
# drawing one triangle of 128 pixels and reading it back (kzr_bench_mesa_start). The four run
# in turn, KZR_BENCH_REPETITIONS times (default 7); the table gives medians with min and max, in
# milliseconds of wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

buildForBench kzr-demo kzr_bench_write_archive kzr_bench_mesa_start
makeScratch
repetitions="${KZR_BENCH_REPETITIONS:-7}"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1 16)

cell() {
  read -r t tmin tmax < <(spread <"$1")
  awk -v t="$t" -v tmin="$tmin" -v tmax="$tmax" \
    'BEGIN { printf "**%.0f** (%.0f–%.0f)", t, tmin, tmax }'
}

archives=("demo:build/bench/demo.kzr")
for size in "${sizes[@]}"; do
  archives+=("$size MiB:$(build/bench/bench/kzr_bench_write_archive "$size")")
done

echo "| Archive | thumbnail 128, ms | thumbnail 256, ms | kzr info (one pass), ms | 256 ÷ pass | Mesa's start alone, ms |"
echo "|---|---|---|---|---|---|"
for entry in "${archives[@]}"; do
  name=${entry%%:*} archive=${entry#*:}
  : >"$out/128" && : >"$out/256" && : >"$out/info" && : >"$out/start"
  for ((round = 0; round < repetitions; ++round)); do
    for size in 128 256; do
      milliseconds "$kzr" render --fit --size "$size" --max-seconds 5 -o "$out/thumbnail.png" \
        -- "$archive" >>"$out/$size"
    done
    milliseconds "$kzr" info "$archive" >>"$out/info"
    milliseconds build/bench/bench/kzr_bench_mesa_start 128 >>"$out/start"
  done
  ratio=$(awk -v a="$(spread <"$out/256" | cut -d' ' -f1)" \
    -v b="$(spread <"$out/info" | cut -d' ' -f1)" 'BEGIN { printf "%.2f", a / b }')
  echo "| $name | $(cell "$out/128") | $(cell "$out/256") | $(cell "$out/info") | $ratio | $(cell "$out/start") |"
done

