#!/usr/bin/env bash
# Builds the viewer, kzr and the demo archive (installing what is missing) and starts the
# viewer.
#
#   scripts/run.sh [ARCHIVE] [GLUT options]   opens ARCHIVE (default: the demo) with kzr view
#   scripts/run.sh --prompt [GLUT options]    leaves the prompt to you
#
# kzr view types the path at the viewer's prompt, after refusing one the viewer could not
# draw. Close the window to quit.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

mode=demo
archive="$root/build/release/demo.kzr"
if [ "${1-}" = "--prompt" ]; then
  mode=prompt
  shift
elif [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
  mode=typed
  archive="$1"
  shift
fi

# In a subshell, so that a path typed at the prompt stays relative to the caller's folder.
(
  cd "$root"
  bash scripts/install-deps.sh --build-only
  cmake --preset release >/dev/null
  cmake --build --preset release --target kzr-view kzr kzr-demo
)

if [ "$mode" = prompt ]; then
  exec "$root/build/release/bin/kzr-view" "$@"
fi
echo "Typing at the prompt: $archive"
exec "$root/build/release/bin/kzr" view "$archive" "$@"
