#!/usr/bin/env bash
# Prints the kernel release that the installed linux-headers-amd64 depends on
# (for example 6.1.0-58-amd64): the modules are built against exactly these
# headers and booted in exactly this release's image.
set -euo pipefail
dep=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null || true)
rel=$(sed -n 's/.*linux-headers-\([0-9][^ ,]*-amd64\).*/\1/p' <<<"$dep" | head -n 1)
if [ -z "$rel" ]; then
    echo "kernel-abi: linux-headers-amd64 is not installed (scripts/install-deps.sh)" >&2
    exit 1
fi
echo "$rel"
