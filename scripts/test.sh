#!/usr/bin/env bash
# Installs what the build needs, checks the lock annotations with clang's
# thread-safety analysis (compile only), builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite, builds the suites
# that start threads with ThreadSanitizer and runs them, then runs every fuzz
# target briefly over its seeds.
#
# The two compilers share the work, so that CI sees what each one checks:
# the ASan+UBSan suite is built with clang (whose UBSan also stops on, for
# example, a reference bound to a misaligned field of a packed struct), the
# ThreadSanitizer suites with the system compiler, gcc (also the compiler of
# the release build).
#
# JOBS: how many compile jobs and test programs run at once, the fuzz
# targets' build included (default: every core), as in scripts/main.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="${JOBS:-$(nproc)}"

# The lock annotations (win32/ThreadAnnotations.h), checked by clang over the
# library, the stand-ins of platform/, tools/ and examples/: a guarded field
# touched without its lock, or a lock left held, fails the run. Compile only
# (cmake/VornicCommon.cmake): about a minute and a half of CPU time.
cmake -S . -B build/thread-safety -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORNIC_THREAD_SAFETY_ANALYSIS=ON -DVORNIC_TESTS=OFF -DVORNIC_BENCH=OFF
cmake --build build/thread-safety -j "$jobs"

cmake -S . -B build/asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVORNIC_SANITIZE=ON -DVORNIC_TESTS=ON -DVORNIC_BENCH=OFF
cmake --build build/asan -j "$jobs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd build/asan
ctest --output-on-failure -j "$jobs" --timeout 300
cd ../..

# ThreadSanitizer, in its own tree: only the programs of VORNIC_TSAN_TESTS
# (tests/CMakeLists.txt), the suites whose tests start threads, are built and
# registered. Every process of a test (peers, the fake server's process, the
# host program) writes its reports to one folder, so that a report in a child
# fails the run even when its parent does not look at how it ended.
cmake -S . -B build/tsan -G Ninja -DVORNIC_SANITIZE=thread -DVORNIC_TESTS=ON -DVORNIC_BENCH=OFF
cmake --build build/tsan -j "$jobs" --target vornic_tsan_tests
root=$(pwd)
tsan_reports="$root/build/tsan/tsan-reports"
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
tsan_status=0
(cd build/tsan &&
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp log_path=$tsan_reports/report" \
  ctest --output-on-failure -j "$jobs" --timeout 300) || tsan_status=$?
if compgen -G "$tsan_reports/report.*" >/dev/null; then
  cat "$tsan_reports"/report.*
  echo "ThreadSanitizer reported the above"
  exit 1
fi
if [ "$tsan_status" -ne 0 ]; then
  exit "$tsan_status"
fi

# Every fuzz target, built with clang and libFuzzer, runs a few seconds from
# its seeds: a smoke run that fails when a target stops building or crashes.
FUZZ_JOBS="$jobs" bash fuzz/run.sh 3
