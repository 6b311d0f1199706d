#!/usr/bin/env bash
# The main job: installs what the build needs, builds the library, its host
# tools and the benchmarks (Release, in build/main), and runs vornic-host,
# which streams one live-room session through libvornic.so against the fake
# live server (about 20 s).
#
# Options after the script's name go to vornic-host (see --help). The video,
# its snapshot and the library's log land in build/main/ unless --output says
# otherwise; that video, build/main/vornic-live.mkv, is the main job's own
# and is replaced by the next run (with its snapshot and log), while a file
# --output names is never replaced unless -y is given too. The run's own
# files (a relative --output or --stats, and the snapshot and log of an
# rtmp:// or srt:// output) land in the folder the script was called from,
# or in build/main/ when that is the repository's root; a relative --session
# file is read from the calling folder.
#
# JOBS: how many compile jobs the build runs at once (default: every core).
set -euo pipefail
caller="$PWD"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNIC_SANITIZE=OFF -DVORNIC_TESTS=OFF \
  -DVORNIC_BENCH=ON
cmake --build build/main -j "${JOBS:-$(nproc)}"

args=()
output_given=0
while [ $# -gt 0 ]; do
  args+=("$1")
  if [ "$1" = "--output" ]; then output_given=1; fi
  if [ "$1" = "--session" ] && [ $# -gt 1 ]; then
    shift
    case "$1" in
      /*) args+=("$1") ;;
      *) args+=("$caller/$1") ;;
    esac
  fi
  shift
done
run_folder="$caller"
if [ "$caller" = "$root" ]; then run_folder="$root/build/main"; fi
cd "$run_folder"
if [ "$output_given" = 0 ]; then args=(--output "$root/build/main/vornic-live.mkv" --overwrite ${args[@]+"${args[@]}"}); fi
exec "$root/build/main/out/vornic-host" ${args[@]+"${args[@]}"}
