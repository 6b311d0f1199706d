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
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
