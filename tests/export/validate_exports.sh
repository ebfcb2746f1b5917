#!/usr/bin/env bash
# Exports the demo and the export's test archives, each as .glb and as .gltf, with and without
# --z-up, with and without --records, and runs the reference glTF validator on every file: any error or warning fails.
# usage: validate_exports.sh KZR WRITE_ARCHIVES DEMO_ARCHIVE WORK_DIR VALIDATOR_DIR
set -euo pipefail
kzr=$1 writer=$2 demo=$3 work=$4 validator=$5

rm -rf "$work"
mkdir -p "$work"
"$writer" "$work"
cp "$demo" "$work/demo.kzr"
outputs=()
for archive in "$work"/*.kzr; do
  for up in "" --z-up; do
    for records in "" --records; do
      for suffix in glb gltf; do
        output="${archive%.kzr}${up:+-z-up}${records:+-records}.$suffix"
        "$kzr" export "$archive" -o "$output" $up $records
        outputs+=("$output")
      done
    done
  done
done
NODE_PATH="$validator/node_modules" node "$(dirname "$0")/validate.js" "${outputs[@]}"
