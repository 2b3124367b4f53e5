#!/usr/bin/env bash
# Builds the workbench and starts it on the simulated drive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRACKWELL_TESTS=OFF >/dev/null
cmake --build build/app
if [[ -x build/app/brackwell ]]; then
  exec build/app/brackwell --simulation "$@"
fi
echo "The core libraries are built; the workbench window comes in a later step."
