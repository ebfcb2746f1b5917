#!/usr/bin/env bash
# Builds the viewer and the demo archive (installing what is missing) and starts the viewer.
#
#   scripts/run.sh [ARCHIVE] [GLUT options]   types ARCHIVE (default: the demo) at the prompt
#   scripts/run.sh --prompt [GLUT options]    leaves the prompt to you
#
# The viewer reads its path from the console; piping it in stands for typing it. Close the
# window to quit.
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
  cmake --build --preset release --target kzr-view kzr-demo
)

viewer="$root/build/release/src/kzr-view"
if [ "$mode" = prompt ]; then
  exec "$viewer" "$@"
fi
echo "Typing at the prompt: $archive"
exec "$viewer" "$@" < <(printf '%s\n' "$archive")
