#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build/fuzz, then runs
# each for TIME seconds (default 5) starting from its seeds in
# fuzz/corpus/<name>/. New inputs go to a scratch folder, never to the tree;
# a crash leaves its input in build/fuzz/artifacts/. Fails when a target does
# not build or crashes, or when the run left a file behind in the shared-memory
# file system, /tmp or the platform's socket folder.
#
#   fuzz/run.sh [TIME] [NAME...]     NAME: run only these targets (e.g. ini_fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-5}
shift || true
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}

# Warnings in the project's own code fail the build, as in every tree CI
# builds (scripts/suites.sh).
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVORNIC_FUZZ=ON -DVORNIC_SANITIZE=OFF \
  -DVORNIC_TESTS=OFF -DVORNIC_BENCH=OFF -DVORNIC_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target vornic_fuzz

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in "$root"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

mkdir -p "$build/artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The library's log goes to the scratch folder, never to a device nor the
# user's state folder: a run writes millions of records, and the log's
# rotation keeps the file within its bound.
export VORNIC_LOG_FILE="$scratch/library.log"
# What the fuzz targets may leave where a run could leave it (their names hold
# "vornic" and "fuzz"): shared-memory objects and folders, /tmp, and the
# platform's private folder of sockets and lock files (platform/win32/src/Ipc.h).
fuzz_entries() {
  local private="/tmp/vornic-$(id -u)"
  case "${XDG_RUNTIME_DIR:-}" in /*) private="$XDG_RUNTIME_DIR/vornic" ;; esac
  local place
  for place in /dev/shm /tmp "$private"; do
    if [ -d "$place" ]; then
      find "$place" -mindepth 1 -maxdepth 1 \( -name 'vornic*fuzz*' -o -name 'ns+*fuzz*' \) 2>/dev/null || true
    fi
  done | sort
}
before=$(fuzz_entries)
failed=()
for name in "${targets[@]}"; do
  program="$build/out/$name"
  seeds="$root/fuzz/corpus/${name%_fuzz}"
  corpus="$scratch/$name"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== $name (${seconds}s)"
  if ! (cd "$scratch" && "$program" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 \
        -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1 "${dirs[@]}" \
        >"$scratch/$name.log" 2>&1); then
    tail -n 60 "$scratch/$name.log"
    failed+=("$name")
  else
    grep -E "^(stat::number_of_executed_units|Done)" "$scratch/$name.log" || true
  fi
done
status=0
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz targets that failed: ${failed[*]}"
  status=1
fi
left=$(comm -13 <(echo "$before") <(fuzz_entries))
if [ -n "$left" ]; then
  echo "the fuzz run left these behind:"
  echo "$left"
  status=1
fi
if [ "$status" -ne 0 ]; then exit 1; fi
echo "all ${#targets[@]} fuzz targets ran clean"
