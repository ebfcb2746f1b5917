#!/usr/bin/env bash
# Builds the viewer (installing what is missing) and starts it; it asks for the archive path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target kzr-view
exec build/default/src/kzr-view "$@"
