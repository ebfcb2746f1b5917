#!/usr/bin/env bash
# The Blender add-on's import against kzr export plus Blender's plain glTF import of the same
# archive, for archives of each number of entries given (default 2048 4096 16384), each entry a
# model of its own; medians of KZR_BENCH_REPETITIONS runs (default 3), in one Blender per size.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset default -DKZR_BUILD_BENCH=ON >/dev/null
cmake --build --preset default --target kzr kzr_bench_write_entries kzr-blender-addon >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(2048 4096 16384)

echo "| Entries | kzr export + plain glTF import, s | Add-on, s | Add-on ÷ plain |"
echo "|---|---|---|---|"
for entries in "${sizes[@]}"; do
  archive="$out/entries-$entries.kzr"
  build/default/bench/kzr_bench_write_entries "$entries" "$archive"
  PATH="$PWD/build/default/bin:$PATH" HOME="$out/home" BLENDER_USER_SCRIPTS="$out/scripts" \
    blender -b --factory-startup -noaudio --python bench/blender_import_bench.py -- \
    build/default/blender/kzr_level_import.zip "$archive" "${KZR_BENCH_REPETITIONS:-3}" \
    2>&1 | awk -v n="$entries" '/^FIGURES/ { printf "| %d | %.2f | %.2f | %.2f |\n", n, $3, $4, $4 / $3 }'
done
