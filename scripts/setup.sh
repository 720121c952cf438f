#!/usr/bin/env bash
# Installs every Debian package the project needs (as root on a fresh Debian 12
# machine) and builds everything into build/ (with AddressSanitizer and UBSan).
# Idempotent: packages already present are not fetched again, and the build is
# incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev openssl rapidjson-dev libsimdjson-dev osslsigncode
  mingw-w64 libz-mingw-w64-dev wine64
  dante-server tinyproxy
  python3 python3-twisted coreutils libc-bin procps iproute2 zip unzip
  xvfb xauth imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup.sh: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # The peers are started by the tests themselves, never as system services:
  # a policy-rc.d that refuses every start stands while apt runs, and the
  # trap puts back whatever was there before, also when apt fails.
  policy=/usr/sbin/policy-rc.d saved=
  if [ -e "$policy" ]; then
    saved=$(mktemp)
    cp -p "$policy" "$saved"
  fi
  restore_policy() {
    if [ -n "$saved" ]; then mv -f "$saved" "$policy"; else rm -f "$policy"; fi
  }
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy"
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  restore_policy
  trap - EXIT
  echo "setup.sh: packages installed ($(date -u +%H:%M:%S))"
fi

# The native build is the test build, so it carries AddressSanitizer and
# UBSan (YZ_SANITIZE= builds it plain, for benchmarks use a Release folder of
# your own).  CI passes YZ_WERROR=ON so that any warning fails the build.
# At -O1 with line tables: the sanitizers' reports keep their file and line,
# and the build compiles in about two thirds of the time -O2 -g takes.

# YZ_UNITY=ON (CI) compiles each target's sources in groups (CMake's unity
# build): a third less compile time for the libraries, slower rebuilds of one
# changed file, so a working folder builds file by file.
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYZ_WERROR="${YZ_WERROR:-OFF}" \
      -DCMAKE_UNITY_BUILD="${YZ_UNITY:-OFF}" \
      -DYZ_SANITIZE="${YZ_SANITIZE-address,undefined}" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
cmake --build build -j "$jobs"
