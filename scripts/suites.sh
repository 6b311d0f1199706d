# The steps of the test suite, shared by scripts/test.sh (what CI runs) and
# scripts/ci-under-load.sh. Source it from the repository's root; each
# function takes how many jobs run at once and returns the step's status.
#
# The two compilers share the work, so that CI sees what each one checks:
# the ASan+UBSan suite is built with clang (whose UBSan also stops on, for
# example, a reference bound to a misaligned field of a packed struct), the
# ThreadSanitizer suites with the system compiler, gcc (also the compiler of
# the release build). Every tree here, and the fuzz targets' (fuzz/run.sh),
# is built with VORNIC_WERROR=ON: a warning in the project's own code fails
# CI (cmake/VornicCommon.cmake), while a user's build only shows it.

# The lock annotations (win32/ThreadAnnotations.h), checked by clang over the
# library, the stand-ins of platform/, tools/ and examples/: a guarded field
# touched without its lock, or a lock left held, fails the run. Compile only
# (cmake/VornicCommon.cmake): about a minute and a half of CPU time.
suites_check_locks() {
  cmake -S . -B build/thread-safety -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVORNIC_THREAD_SAFETY_ANALYSIS=ON -DVORNIC_TESTS=OFF -DVORNIC_BENCH=OFF -DVORNIC_WERROR=ON &&
    cmake --build build/thread-safety -j "$1"
}

# The ASan+UBSan tree builds the benchmarks too (a few programs more in a
# tree CI builds anyway), for suites_run_bench.
suites_build_asan() {
  cmake -S . -B build/asan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVORNIC_SANITIZE=ON -DVORNIC_TESTS=ON -DVORNIC_BENCH=ON -DVORNIC_WERROR=ON &&
    cmake --build build/asan -j "$1"
}

# AddressSanitizer's options for every process of the ASan+UBSan runs (test
# programs, the peers and host programs they start, which inherit them).
# The runtime of clang 14 (and gcc up to 13) takes a dynamic TLS block that
# happens to begin 16 bytes into a page for one with a glibc-2.19 header and
# reads a start and a size from the two words before it; the leak check at
# a process's exit then scans that made-up range and dies ("Tracer caught
# signal 11"), now and then, in any program whose shared libraries have
# thread_local data. Without the interception, dynamic TLS blocks are heap
# blocks the leak check reaches from the thread's own table of them, so no
# pointer they hold is missed.
# Options the caller set in ASAN_OPTIONS come first; these are added.
SUITES_ASAN_OPTIONS=intercept_tls_get_addr=0

# Every test program of the ASan+UBSan tree; the benchmarks' runs are
# suites_run_bench's.
suites_run_asan() {
  (cd build/asan &&
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}$SUITES_ASAN_OPTIONS" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j "$1" --timeout 300 -LE bench)
}

# Every benchmark program (each that bench/CMakeLists.txt adds with
# vornic_add_bench is a CTest test labelled "bench"), once, in the ASan+UBSan
# tree: a smoke run at its smallest size and one iteration, so that a
# benchmark that stops doing its work fails CI the day it happens. It checks
# the work (a benchmark that reports its work undone exits non-zero), never
# the time, and takes about half a minute of processor time. bench/soak.sh
# is left out: it needs the Release tree and at least a minute of streaming,
# on the road the host program's tests already drive.
suites_run_bench() {
  (cd build/asan &&
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}$SUITES_ASAN_OPTIONS" UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --output-on-failure -j "$1" --timeout 300 -L bench --no-tests=error)
}

# ThreadSanitizer, in its own tree: only the programs of VORNIC_TSAN_TESTS
# (tests/CMakeLists.txt), the suites whose tests start threads, are built and
# registered.
suites_build_tsan() {
  cmake -S . -B build/tsan -G Ninja -DVORNIC_SANITIZE=thread -DVORNIC_TESTS=ON -DVORNIC_BENCH=OFF -DVORNIC_WERROR=ON &&
    cmake --build build/tsan -j "$1" --target vornic_tsan_tests
}

# Every process of a test (peers, the fake server's process, the host
# program) writes its reports to one folder, so that a report in a child
# fails the run even when its parent does not look at how it ended.
suites_run_tsan() {
  local root reports status=0
  root=$(pwd)
  reports="$root/build/tsan/tsan-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  (cd build/tsan &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp log_path=$reports/report" \
    ctest --output-on-failure -j "$1" --timeout 300) || status=$?
  if compgen -G "$reports/report.*" >/dev/null; then
    cat "$reports"/report.*
    echo "ThreadSanitizer reported the above"
    return 1
  fi
  return "$status"
}
