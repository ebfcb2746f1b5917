#!/usr/bin/env bash
# The Blender add-on as a user gets it: its zip installed into a factory-startup Blender in
# background mode, with a home, user folders and temporary folder of the test's own, kzr found on
# PATH. addon_check.py makes every import and check in that one Blender; this script then checks
# that nothing of the add-on's is left in the temporary folder. Skipped (status 77) when Blender
# is not installed.
# usage: addon_test.sh ADDON_ZIP KZR DEMO WRITE_EXPORT_ARCHIVES WRITE_REWALK_ARCHIVE
#          REWALK_FIXTURE WORK_DIR
set -euo pipefail
zip=$1 kzr=$2 demo=$3 write_archives=$4 write_rewalk=$5 rewalk=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v blender >/dev/null 2>&1; then
  echo "skipped: blender is not installed (scripts/install-deps.sh installs blender and python3-numpy)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/archives" "$work/home" "$work/tmp"
"$write_archives" "$work/archives"
# A pass of seconds (the fixture's takes a fraction of one), for the time limit to stop.
"$write_rewalk" 16384 "$work/archives/slow-rewalk.kzr"

status=0
mkdir -p "$work/home/runtime"
chmod 700 "$work/home/runtime"
XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/home/runtime \
  HOME=$work/home BLENDER_USER_CONFIG=$work/home/config BLENDER_USER_SCRIPTS=$work/home/scripts \
  TMPDIR=$work/tmp PATH="$(dirname "$kzr"):$PATH" \
  blender -b --factory-startup -noaudio --python-exit-code 1 --python "$here/addon_check.py" -- \
  --zip "$zip" --demo "$demo" --archives "$work/archives" --rewalk "$rewalk" \
  --work "$work" --export-tests "$here/../export" >"$work/blender.log" 2>&1 || status=1
grep -E '^(ok|FAIL|checked|picture)' "$work/blender.log" || true
[ $status -eq 0 ] || { echo "--- blender.log"; tail -n 60 "$work/blender.log"; }

# Blender removes its own temporary folder when it quits; nothing else may be left.
left=$(find "$work/tmp" -mindepth 1 -maxdepth 1 | head -5)
if [ -n "$left" ]; then
  echo "FAIL: left in the temporary folder: $left"
  status=1
fi
exit $status
