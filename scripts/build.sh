#!/usr/bin/env bash
# Configures and builds the shell (with its tests) into build/ and the pet service (with its
# tests) into build/service/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S desktop/shell -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$(nproc)"
cmake -S service -B build/service -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build/service -j"$(nproc)"
