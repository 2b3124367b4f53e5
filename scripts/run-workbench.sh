#!/usr/bin/env bash
# Builds the workbench and starts it on the simulated drive.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [[ -x build/brackwell ]]; then
  exec build/brackwell --simulation "$@"
fi
echo "The core libraries are built; the workbench window comes in a later step."
