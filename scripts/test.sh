#!/usr/bin/env bash
# Installs what the build needs, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the whole test suite, then runs every fuzz
# target briefly over its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DVORNIC_SANITIZE=ON -DVORNIC_TESTS=ON -DVORNIC_BENCH=OFF
cmake --build build/test -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/test
ctest --output-on-failure -j "$jobs" --timeout 300
cd ../..
# Every fuzz target, built with clang and libFuzzer, runs a few seconds from
# its seeds: a smoke run that fails when a target stops building or crashes.
bash fuzz/run.sh 3
