#!/usr/bin/env bash
# Installs what is missing, builds, and starts the emulator with its embedded defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTOR_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
cd build
exec ./vantorconsole "$@"
