#!/usr/bin/env bash
# Installs what the build needs, checks the lock annotations with clang's
# thread-safety analysis (compile only), builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite, runs every benchmark
# once at its smallest size as a check of its work, builds the suites that
# start threads with ThreadSanitizer and runs them, then runs every fuzz
# target briefly over its seeds. The steps are in scripts/suites.sh.
#
# JOBS: how many compile jobs and test programs run at once, the fuzz
# targets' build included (default: every core), as in scripts/main.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="${JOBS:-$(nproc)}"
source scripts/suites.sh

suites_check_locks "$jobs"
suites_build_asan "$jobs"
suites_run_asan "$jobs"
suites_run_bench "$jobs"
suites_build_tsan "$jobs"
suites_run_tsan "$jobs"

# Every fuzz target, built with clang and libFuzzer, runs a few seconds from
# its seeds: a smoke run that fails when a target stops building or crashes.
FUZZ_JOBS="$jobs" bash fuzz/run.sh 3
