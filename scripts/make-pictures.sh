#!/usr/bin/env bash
# Redraws the README's pictures of the demo with kzr render: what the window shows on opening
# the demo, and after w w w a a.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --build-only
cmake --preset release >/dev/null
cmake --build --preset release --target kzr kzr-demo
kzr=build/release/bin/kzr
demo=build/release/demo.kzr
"$kzr" render "$demo" -o docs/demo.png
"$kzr" render "$demo" -o docs/demo-tilted.png --keys wwwaa
echo "Wrote docs/demo.png and docs/demo-tilted.png"
