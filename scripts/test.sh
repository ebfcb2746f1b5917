#!/usr/bin/env bash
# Runs every test: installs what is missing, checks the format of the C++ sources, then
# configures, builds and tests each preset (by default the normal build and the sanitizer
# build). Window tests start their own X server.
# The benchmarks are built too, for their smoke runs: that they still build and run is part of
# the tests, though an everyday build of the preset leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Every tracked C++ file as .clang-format has it: each line found off is named, and nothing is
# built until `clang-format -i` has put it right.
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror; then
  echo "Format the files named above with clang-format -i" >&2
  exit 1
fi
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan)
for preset in "${presets[@]}"; do
  echo "=== preset: $preset"
  cmake --preset "$preset" -DKZR_BUILD_BENCH=ON
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
