#!/usr/bin/env bash
# Installs what the build needs, builds the library and its host tools, and
# runs the host program that loads libvornic.so and shows what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/main -G Ninja -DVORNIC_SANITIZE=OFF -DVORNIC_TESTS=OFF -DVORNIC_BENCH=ON
cmake --build build/main -j "$(nproc)"
exec build/main/out/vornic-host "$@"
