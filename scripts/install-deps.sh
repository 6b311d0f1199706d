#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config iproute2
  protobuf-compiler libprotobuf-dev
  libjsoncpp-dev libssl-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libswscale-dev libavutil-dev libavcodec-dev libavformat-dev libx264-dev libyuv-dev
  libturbojpeg0-dev libcurl4-openssl-dev libcpp-httplib-dev
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
