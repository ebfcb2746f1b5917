#!/usr/bin/env bash
# kzr patch beside kzr export, as a user runs them: the benchmark archive of each size given
# (in MiB, default 128) exported with --records, every vertex of the export edited (moved one
# unit along x, red and blue swapped: bench/edit_export.cpp), and then, in turn,
# KZR_BENCH_REPETITIONS times (default 7): `kzr export -o level.glb`, the same with --records,
# and `kzr patch` of the edited export into a new archive. Wall time and peak resident memory
# come from /usr/bin/time; the table gives medians with min and max, and each time over the
# plain export's.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

buildForBench kzr_bench_write_archive kzr_bench_edit_export
makeScratch
repetitions="${KZR_BENCH_REPETITIONS:-7}"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(128)

echo "| Archive | Run | Time, s | Peak memory, MiB | Time ÷ export |"
echo "|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  archive=$(build/bench/bench/kzr_bench_write_archive "$size")
  "$kzr" export "$archive" -o "$out/records.glb" --records >/dev/null
  build/bench/bench/kzr_bench_edit_export "$out/records.glb" "$out/edited.glb"
  # Every vertex's record changes, or the figures are not of the work asked for.
  "$kzr" patch "$archive" "$out/edited.glb" -o "$out/patched.kzr" | grep -q " 0 records changed" &&
    { echo "the edited export changes nothing" >&2; exit 1; }
  : >"$out/export" && : >"$out/records" && : >"$out/patch"
  for ((round = 0; round < repetitions; ++round)); do
    measure "$kzr" export "$archive" -o "$out/level.glb" >>"$out/export"
    measure "$kzr" export "$archive" -o "$out/level.glb" --records >>"$out/records"
    measure "$kzr" patch "$archive" "$out/edited.glb" -o "$out/patched.kzr" >>"$out/patch"
  done
  export_time=$(cut -d' ' -f1 "$out/export" | spread | cut -d' ' -f1)
  for run in export records patch; do
    case $run in
      export) name="kzr export -o level.glb" ;;
      records) name="kzr export -o level.glb --records" ;;
      patch) name="kzr patch, every vertex edited" ;;
    esac
    read -r t tmin tmax < <(cut -d' ' -f1 "$out/$run" | spread)
    read -r m mmin mmax < <(cut -d' ' -f2 "$out/$run" | spread)
    awk -v size="$size" -v name="$name" -v t="$t" -v tmin="$tmin" -v tmax="$tmax" \
        -v m="$m" -v mmin="$mmin" -v mmax="$mmax" -v base="$export_time" 'BEGIN {
      printf "| %d MiB | %s | **%.2f** (%.2f–%.2f) | **%.0f** (%.0f–%.0f) | %.2f |\n",
             size, name, t, tmin, tmax, m / 1024, mmin / 1024, mmax / 1024, t / base
    }'
  done
done
