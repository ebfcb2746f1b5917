#!/usr/bin/env bash
# The pages of kzr export -o NAME.html in Chromium: the demo and the benchmark archive of each
# size given (in MiB, default 16 and 128) exported to a page and to a .glb, then each page opened
# KZR_BENCH_REPETITIONS times (default 3) in a fresh headless Chromium, drawing on Mesa's
# llvmpipe as the browser tests do (bench/page_bench.mjs prints the table).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

buildForBench kzr_bench_write_archive kzr-demo
makeScratch
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(16 128)

# puppeteer-core at the version the browser tests pin.
cp tests/web/package.json tests/web/package-lock.json bench/page_bench.mjs "$out/"
(cd "$out" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)

pages=()
archives=(build/bench/demo.kzr)
for size in "${sizes[@]}"; do archives+=("$(build/bench/bench/kzr_bench_write_archive "$size")"); done
for archive in "${archives[@]}"; do
  name=$(basename "$archive" .kzr)
  "$kzr" export "$archive" -o "$out/$name.html" >/dev/null
  "$kzr" export "$archive" -o "$out/$name.glb" >/dev/null
  pages+=("$out/$name.html")
done
node "$out/page_bench.mjs" "$(command -v chromium)" "${KZR_BENCH_REPETITIONS:-3}" "${pages[@]}"
