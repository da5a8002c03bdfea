#!/usr/bin/env bash
# Debian's flatc compiles the schema and each JSON test model; the binary read
# back as JSON and compiled again is byte for byte the same buffer.
set -euo pipefail
flatc=$1
schema=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$flatc" --cpp -o "$work/gen" "$schema"
for json in "$@"; do
    stem=$(basename "$json" .json)
    "$flatc" -b -o "$work/1" "$schema" "$json"
    "$flatc" --json --strict-json --raw-binary -o "$work/1" "$schema" -- "$work/1/$stem.bin"
    "$flatc" -b -o "$work/2" "$schema" "$work/1/$stem.json"
    "$flatc" --json --strict-json --raw-binary -o "$work/2" "$schema" -- "$work/2/$stem.bin"
    cmp "$work/1/$stem.bin" "$work/2/$stem.bin"
    cmp "$work/1/$stem.json" "$work/2/$stem.json"
    echo "$stem: round trip unchanged"
done
