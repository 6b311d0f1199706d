#!/usr/bin/env bash
# Soak run of the main job's road: vornic-host loads libvornic.so and streams
# 1280x720 game frames at 30 frames per second into a 1280x720 video for ten
# minutes, against the fake live server as its own process, whose audience
# sends 100 chat messages and 20 gifts a second over the room channel. Prints
# one table (resident memory at minute 1 and at the end, frames, the time of
# a SendRawData call, hellos and user-count polls against the intervals the
# server gave, chat and gifts received against sent) and checks the goals:
# memory growth under 1 %, no frame refused by the library or dropped by the
# media engine (the encoder kept up), heartbeat and polls on schedule (within
# one interval), and the work done at all.
# Exit status: 0 when every goal holds, 1 when one failed (each named on
# standard error), 2 for a wrong command line.
#
#   bash bench/soak.sh [--duration SECONDS] [--jobs N]
#
# Builds the release tree build/main as scripts/main.sh does; the video, the
# figures and the host's output land in build/main/soak* (the last run's
# replaced).
set -euo pipefail
cd "$(dirname "$0")/.."

duration=600
jobs="$(nproc)"
usage="Usage: bash bench/soak.sh [--duration SECONDS (default 600, at least 60)] [--jobs N (build jobs)]"
while [ $# -gt 0 ]; do
  case "$1" in
    --duration) [ $# -ge 2 ] || { echo "soak.sh: --duration needs a value." >&2; exit 2; }; duration="$2"; shift 2 ;;
    --jobs) [ $# -ge 2 ] || { echo "soak.sh: --jobs needs a value." >&2; exit 2; }; jobs="$2"; shift 2 ;;
    --help|-h) echo "$usage"; exit 0 ;;
    *) echo "soak.sh: unknown option $1; see --help." >&2; exit 2 ;;
  esac
done
case "$duration" in ''|*[!0-9]*) echo "soak.sh: --duration takes whole seconds." >&2; exit 2 ;; esac
case "$jobs" in ''|*[!0-9]*|0) echo "soak.sh: --jobs takes a number of build jobs." >&2; exit 2 ;; esac
if [ "$duration" -lt 60 ]; then echo "soak.sh: --duration takes at least 60 seconds." >&2; exit 2; fi

cmake -S . -B build/main -G Ninja -DVORNIC_SANITIZE=OFF -DVORNIC_TESTS=OFF -DVORNIC_BENCH=ON > /dev/null
cmake --build build/main -j "$jobs" --target vornic-host fake-live-server

stats=build/main/soak-stats.txt
output=build/main/soak-host.txt
rm -f "$stats"
echo "Soak: streaming for $duration s (the host's output goes to $output)..."
status=0
build/main/out/vornic-host --duration "$duration" --game-size 1280x720 --mux-size 1280x720 --frame-rate 30 \
  --chat-rate 100 --gift-rate 20 --quiet --output build/main/soak.mkv --overwrite --stats "$stats" > "$output" 2>&1 || status=$?
table=0
if [ -s "$stats" ]; then awk -f bench/soak-table.awk "$stats" || table=$?; fi
if [ "$status" -ne 0 ] || [ ! -s "$stats" ]; then
  echo "soak.sh: goal failed: the session did not run to its end (vornic-host exit status $status):" >&2
  tail -n 5 "$output" >&2
  exit 1
fi
exit "$table"
