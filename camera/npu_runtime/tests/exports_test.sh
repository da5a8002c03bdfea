#!/usr/bin/env bash
# liborvu.so defines exactly the functions of its export list: the 25 Orvu calls.
set -euo pipefail
lib=$1
map=$2
want=$(grep -o 'Orvu[A-Z][A-Za-z]*;' "$map" | tr -d ';' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
    diff <(echo "$want") <(echo "$have") || true
    echo "exported symbols differ from the export list"
    exit 1
fi
[ "$(echo "$have" | wc -l)" -eq 25 ] || { echo "expected 25 exports"; exit 1; }
echo "$(echo "$have" | wc -l) Orvu exports"
