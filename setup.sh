#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the data builders need.
# Safe to run again; asks nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  libspdlog-dev libfmt-dev libcjson-dev libutf8proc-dev libpcre3-dev
  libopus-dev opus-tools libmbedtls-dev libsoundtouch-dev libfftw3-dev libexpat1-dev
  libasound2-dev libsoxr-dev alsa-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  sox libxml2-utils python3 python3-numpy python3-scipy python3-num2words
  unicode-data festlex-cmu festlex-poslex espeak-ng flite
  festival festvox-us-slt-hts sptk wordnet-base jargon-text pocketsphinx pocketsphinx-en-us
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
