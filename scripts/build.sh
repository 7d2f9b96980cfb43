#!/usr/bin/env bash
# Configures and builds everything into build/: the shell (build/zub-desktop-pet), the pet
# service (build/service/zub-pet-service), the code both use, and their tests. `cpack` in
# build/ then makes the one Debian package of both programs.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build build -j"$(nproc)"
