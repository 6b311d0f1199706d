#!/usr/bin/env bash
# Runs the whole of CI (.ci/run) from a clean clone while busy processes load
# every core, the way a shared CI runner often is, and reports each run's
# verdict and duration. A test that depends on the machine's speed fails
# here; a tool for developers, not part of .ci/run.
#
#   bash scripts/ci-under-load.sh [--load N] [--compile-load] [--runs R] [--rev REVISION] [--keep-going] [--suites]
#
#   --load N      busy processes (each spins on one core) for the whole run;
#                 default twice the number of cores
#   --compile-load
#                 the load is compile jobs instead of busy loops: a second
#                 clone of the revision is built from scratch again and
#                 again (the test tree, N compile jobs, default one a core)
#                 for the whole run, so that the load also takes memory,
#                 the disk and the processor's caches, as other builds on a
#                 shared runner do
#   --runs R      consecutive runs of .ci/run; default 3
#   --rev REV     the commit or branch of this repository to clone; default HEAD
#   --keep-going  run all R runs even after one failed (default: stop there)
#   --suites      build the ASan+UBSan and ThreadSanitizer trees of one clean
#                 clone once, without load, then run each suite's ctest R
#                 times under load (ASan, the benchmarks' smoke runs, then
#                 TSan, in every run)
#
# Each run clones the revision into the same folder under ${TMPDIR:-/tmp}
# (so that a compiler cache, when the environment sets one, finds its
# entries again), runs `bash .ci/run` there and keeps its output in
# ci-under-load-run-<n>.log beside the clone (with --suites:
# ci-under-load-asan-<n>.log, ci-under-load-bench-<n>.log and
# ci-under-load-tsan-<n>.log). Exit status: 0 when every run
# passed, 1 when one failed, 2 for a wrong command line.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

cores=$(nproc)
load=$((2 * cores))
runs=3
rev=HEAD
load_set=0
compile_load=0
keep_going=0
suites=0
usage="Usage: bash scripts/ci-under-load.sh [--load N (default 2 x cores)] [--compile-load] [--runs R (default 3)] [--rev REVISION (default HEAD)] [--keep-going] [--suites]"
number() {
  case "$2" in ''|*[!0-9]*) echo "ci-under-load.sh: $1 takes a whole number." >&2; exit 2 ;; esac
}
while [ $# -gt 0 ]; do
  case "$1" in
    --load|--runs|--rev)
      [ $# -ge 2 ] || { echo "ci-under-load.sh: $1 needs a value; see --help." >&2; exit 2; }
      case "$1" in
        --load) number "$1" "$2"; load="$2"; load_set=1 ;;
        --runs) number "$1" "$2"; runs="$2" ;;
        --rev) rev="$2" ;;
      esac
      shift 2 ;;
    --compile-load) compile_load=1; shift ;;
    --keep-going) keep_going=1; shift ;;
    --suites) suites=1; shift ;;
    --help|-h) echo "$usage"; exit 0 ;;
    *) echo "ci-under-load.sh: unknown option $1; see --help." >&2; exit 2 ;;
  esac
done
if [ "$compile_load" -eq 1 ] && [ "$load_set" -eq 0 ]; then load=$cores; fi
if [ "$runs" -lt 1 ]; then echo "ci-under-load.sh: --runs takes at least 1." >&2; exit 2; fi
commit=$(git rev-parse --verify "$rev^{commit}" 2>/dev/null) ||
  { echo "ci-under-load.sh: $rev names no commit of $repo." >&2; exit 2; }

work="${TMPDIR:-/tmp}/vornic-ci-under-load"
clone="$work/src"
load_clone="$work/load-src"
mkdir -p "$work"

# The load: busy loops, one process per slot, each spinning until it is
# stopped; or (--compile-load) one process that builds a second clone from
# scratch again and again with $load compile jobs. Each runs in a process
# group of its own, which is ended whole when the step ends, however the
# script ends.
busy=()
stop_load() {
  local pid
  for pid in "${busy[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM

compile_again_and_again() {
  cd "$load_clone" || exit 1
  while :; do
    rm -rf build/load
    cmake -S . -B build/load -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DVORNIC_SANITIZE=ON -DVORNIC_TESTS=ON -DVORNIC_BENCH=ON > /dev/null 2>&1 || sleep 1
    cmake --build build/load -j "$load" > /dev/null 2>&1 || sleep 1
  done
}

start_load() {
  local i
  if [ "$compile_load" -eq 1 ]; then
    setsid bash -c "$(declare -f compile_again_and_again); load_clone='$load_clone' load=$load compile_again_and_again" &
    busy+=("$!")
    return
  fi
  for ((i = 0; i < load; ++i)); do
    setsid bash -c 'while :; do :; done' &
    busy+=("$!")
  done
}

verdicts=()
failed=0
# Runs one step ($2...) with its output in $work/ci-under-load-$1.log while
# the load runs, and records its verdict and duration.
loaded() {
  local name="$1" log="$work/ci-under-load-$1.log" start seconds status=0 loadavg verdict line
  shift
  start_load
  start=$(date +%s)
  "$@" > "$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  loadavg=$(cut -d' ' -f1-3 /proc/loadavg)
  stop_load
  if [ "$status" -eq 0 ]; then verdict=passed; else verdict="FAILED (exit status $status)"; failed=1; fi
  line=$(printf '%s: %s in %dm%02ds, load average at its end %s; log %s' \
    "$name" "$verdict" $((seconds / 60)) $((seconds % 60)) "$loadavg" "$log")
  echo "$line"
  verdicts+=("$line")
  if [ "$status" -ne 0 ]; then
    grep -E '\*\*\*(Failed|Timeout|Exception)|^[[:space:]]+[0-9]+ - .*\(|ThreadSanitizer reported|ERROR: |FAILED: ' \
      "$log" | head -n 20 || true
  fi
  return "$status"
}

clone_revision() {
  rm -rf "$clone"
  git clone --quiet --no-hardlinks "$repo" "$clone"
  git -C "$clone" checkout --quiet --detach "$commit"
}

if [ "$compile_load" -eq 1 ]; then
  rm -rf "$load_clone"
  git clone --quiet --no-hardlinks "$repo" "$load_clone"
  git -C "$load_clone" checkout --quiet --detach "$commit"
  load_words="a second build with $load compile jobs"
else
  load_words="$load busy processes"
fi

if [ "$suites" -eq 1 ]; then
  echo "ci-under-load: the ASan+UBSan suite, the benchmarks' smoke runs and the TSan suite $runs time(s) each at $(git rev-parse --short "$commit") with $load_words on $cores cores"
  clone_revision
  echo "building both trees without load (log $work/ci-under-load-build.log)"
  (cd "$clone" && bash scripts/install-deps.sh && source scripts/suites.sh &&
    suites_build_asan "$cores" && suites_build_tsan "$cores") > "$work/ci-under-load-build.log" 2>&1 ||
    { echo "ci-under-load: the build failed; see $work/ci-under-load-build.log" >&2; exit 1; }
  for ((n = 1; n <= runs; ++n)); do
    loaded "asan-$n" bash -c "cd '$clone' && source scripts/suites.sh && suites_run_asan $cores" ||
      [ "$keep_going" -eq 1 ] || break
    loaded "bench-$n" bash -c "cd '$clone' && source scripts/suites.sh && suites_run_bench $cores" ||
      [ "$keep_going" -eq 1 ] || break
    loaded "tsan-$n" bash -c "cd '$clone' && source scripts/suites.sh && suites_run_tsan $cores" ||
      [ "$keep_going" -eq 1 ] || break
  done
else
  echo "ci-under-load: $runs run(s) of .ci/run at $(git rev-parse --short "$commit") with $load_words on $cores cores"
  for ((n = 1; n <= runs; ++n)); do
    clone_revision
    loaded "run-$n" bash -c "cd '$clone' && bash .ci/run" || [ "$keep_going" -eq 1 ] || break
  done
fi

echo
echo "ci-under-load: $(git rev-parse --short "$commit"), $load_words on $cores cores"
printf '  %s\n' "${verdicts[@]}"
exit "$failed"
