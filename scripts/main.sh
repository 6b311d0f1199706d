#!/usr/bin/env bash
# The main job: installs what the build needs, builds the library, its host
# tools and the benchmarks, and runs vornic-host, which streams one live-room
# session through libvornic.so against the fake live server (about 20 s).
# Options after the script's name go to vornic-host (see --help); the video,
# its snapshot and the library's log land in build/main/ unless --output says
# otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/main -G Ninja -DVORNIC_SANITIZE=OFF -DVORNIC_TESTS=OFF -DVORNIC_BENCH=ON
cmake --build build/main -j "$(nproc)"
exec build/main/out/vornic-host --output build/main/vornic-live.mkv "$@"
