#!/usr/bin/env bash
# Configures and builds the shell (with its tests) into build/ and the pet service (with its
# tests) into build/service/. The service is configured first, so that the shell's package
# (cpack in build/) takes it in.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S service -B build/service -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake -S desktop/shell -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$(nproc)"
cmake --build build/service -j"$(nproc)"
