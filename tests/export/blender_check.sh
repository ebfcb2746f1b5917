#!/usr/bin/env bash
# The demo's export as a real reader shows it: Blender's own glTF importer, in background mode.
# Exports the demo as it is and with --z-up, and for each checks the box of the import against
# kzr info's and the picture against kzr render's (blender_render.py). Skipped (status 77) when
# Blender, or the numpy its importer needs, is not installed.
# usage: blender_check.sh KZR DEMO_ARCHIVE WORK_DIR
set -euo pipefail
kzr=$1 demo=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v blender >/dev/null 2>&1; then
  echo "skipped: blender is not installed (apt-get install blender python3-numpy)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/home/runtime"
chmod 700 "$work/home/runtime"
# Blender's home, caches and runtime folder in the test's own, and no sound: nothing of it (its
# thumbnail folders, a sound server's files) stays in the user's home or /tmp.
run_blender() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache \
    XDG_RUNTIME_DIR=$work/home/runtime blender -b --factory-startup -noaudio --python-exit-code 1 "$@"
}
if ! run_blender --python-expr "import numpy" >/dev/null 2>&1; then
  echo "skipped: Blender's glTF importer needs numpy (apt-get install python3-numpy)"
  exit 77
fi

"$kzr" render "$demo" -o "$work/kzr-render.png"
# x, y and z lines of kzr info: "x       -112 .. 112"
read -r -a box < <("$kzr" info "$demo" | awk '$1 ~ /^[xyz]$/ && $3 == ".." { printf "%s %s ", $2, $4 } END { print "" }')
[ ${#box[@]} -eq 6 ] || { echo "no box in kzr info's output" >&2; exit 1; }

status=0
for up in "" --z-up; do
  glb="$work/demo${up:+-z-up}.glb"
  "$kzr" export "$demo" -o "$glb" $up
  echo "== $(basename "$glb")"
  run_blender --python "$here/blender_render.py" -- \
    --glb "$glb" $up --box "${box[@]}" --reference "$work/kzr-render.png" \
    --picture "$work/$(basename "$glb" .glb)-blender.png" >"$work/blender${up:+-z-up}.log" 2>&1 ||
    status=1
  grep -E '^(box|picture|FAIL)' "$work/blender${up:+-z-up}.log" || cat "$work/blender${up:+-z-up}.log"
done
exit $status
