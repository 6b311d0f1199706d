#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config iproute2
  protobuf-compiler libprotobuf-dev
  libjsoncpp-dev libssl-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libswscale-dev libavutil-dev libavcodec-dev libavformat-dev libx264-dev libyuv-dev
  # The media engine's host-name lookups (an asynchronous resolver).
  libc-ares-dev
  # The media engine's own SRT sender: the GnuTLS flavour, the libsrt that
  # the system's FFmpeg links (a process must hold one libsrt).
  libsrt-gnutls-dev
  libturbojpeg0-dev libcurl4-openssl-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # Real ingest servers for the output tests: nginx (Debian's smallest build,
  # the one libnginx-mod-rtmp is made for) with its RTMP module, and SRT's
  # reference tools (srt-live-transmit).
  nginx libnginx-mod-rtmp srt-tools
)

# One query for every package; a package dpkg does not know is only named on
# its standard error.
declare -A installed=()
while read -r name status; do
  if [ "$status" = "ii" ]; then installed["$name"]=1; fi
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  if [ -z "${installed[$p]:-}" ]; then missing+=("$p"); fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# A package with a service (nginx) starts it from its install script: on port
# 80 as root, or it fails where no init system runs (a container), which
# fails the install. The tests start their own servers, so no service may
# start while packages install: a policy-rc.d that forbids every start is put
# in place for the install and removed afterwards, on any exit. One that was
# already there (a container image's own) is left as it is.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  $SUDO sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  trap '$SUDO rm -f "$policy"' EXIT
fi

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
