#!/usr/bin/env bash
# Runs every test: installs what is missing, then configures, builds and tests each preset
# (by default the normal build and the sanitizer build). Window tests start their own X server.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(default asan)
for preset in "${presets[@]}"; do
  echo "=== preset: $preset"
  cmake --workflow --preset "$preset"
done
