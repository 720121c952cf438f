#!/usr/bin/env bash
# Installs every Debian package the project needs (as root on a fresh Debian 12
# machine) and builds everything into build/ (with AddressSanitizer and UBSan).
# Idempotent: packages already present are not fetched again, and the build is
# incremental.
# Usage: scripts/setup.sh [-j N]
#   -j N, --jobs N  build with N jobs at a time (default: one per core)
set -euo pipefail
usage() { sed -n '6,7s/^# \{0,1\}//p' "$0"; }
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    -j | --jobs)
      [ $# -ge 2 ] || { echo "setup.sh: $1 needs a number of jobs" >&2; usage >&2; exit 2; }
      jobs=$2
      shift 2
      ;;
    -j* ) jobs=${1#-j}; shift ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    *) echo "setup.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
  esac
done
case "$jobs" in
  '' | *[!0-9]* | 0) echo "setup.sh: the number of jobs must be a positive whole number, not '$jobs'" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."

# What the native build needs, and what only the tests, the Windows builds
# and the fuzzers need: on a fresh machine the second set is installed while
# the native build runs.
build_packages=(
  cmake ninja-build g++ pkg-config ccache lld
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libssl-dev rapidjson-dev libsimdjson-dev python3
)
# Of mingw-w64 only the compilers with posix threads, which the toolchain
# files name (the metapackage adds the win32-thread ones, some 400 MB).
peer_packages=(
  clang libclang-rt-14-dev openssl osslsigncode
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64
  dante-server tinyproxy
  python3-twisted coreutils libc-bin procps iproute2 zip unzip
  xvfb xauth imagemagick
)

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing_build < <(missing_of "${build_packages[@]}")
mapfile -t missing_peers < <(missing_of "${peer_packages[@]}")
peer_install=
if [ ${#missing_build[@]} -gt 0 ] || [ ${#missing_peers[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "setup.sh: missing packages (${missing_build[*]} ${missing_peers[*]}); run as root to install them" >&2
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
  peer_log=$(mktemp)
  restore_policy() {
    # An install still running in the background ends first.
    if [ -n "$peer_install" ]; then wait "$peer_install" 2>/dev/null || true; fi
    if [ -n "$saved" ]; then mv -f "$saved" "$policy"; else rm -f "$policy"; fi
    rm -f "$peer_log"
  }
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' > "$policy" && chmod +x "$policy"
  if [ ${#missing_build[@]} -gt 0 ]; then
    apt-get install -y -q --no-install-recommends "${missing_build[@]}"
  fi
  if [ ${#missing_peers[@]} -gt 0 ]; then
    apt-get install -y -q --no-install-recommends "${missing_peers[@]}" >"$peer_log" 2>&1 &
    peer_install=$!
  fi
  echo "setup.sh: build packages installed ($(date -u +%H:%M:%S))"
fi

# The native build is the test build, so it carries AddressSanitizer and
# UBSan (YZ_SANITIZE= builds it plain), and no benchmark programs, which no
# test runs (YZ_BUILD_BENCH=ON adds them; for figures use a Release folder of
# your own).  CI passes YZ_WERROR=ON so that any warning fails the build.
# It links with lld (YZ_LLD=OFF for GNU ld), its programs position-dependent.
# At -Og with line tables: the sanitizers' reports keep their file and line,
# the code under test compiles in half the time -O1 takes, and the suite runs
# as fast.

# YZ_UNITY=ON (CI) compiles each target's sources in groups (CMake's unity
# build): a third less compile time for the libraries, slower rebuilds of one
# changed file, so a working folder builds file by file.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYZ_WERROR="${YZ_WERROR:-OFF}" \
      -DCMAKE_UNITY_BUILD="${YZ_UNITY:-OFF}" -DYZ_BUILD_BENCH="${YZ_BUILD_BENCH:-OFF}" \
      -DYZ_SANITIZE="${YZ_SANITIZE-address,undefined}" -DYZ_LLD="${YZ_LLD:-ON}" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG"
cmake --build build -j "$jobs"

if [ -n "$peer_install" ]; then
  status=0
  wait "$peer_install" || status=$?
  peer_install=
  cat "$peer_log"
  if [ "$status" -ne 0 ]; then
    echo "setup.sh: installing ${missing_peers[*]} failed" >&2
    exit 1
  fi
  echo "setup.sh: packages installed ($(date -u +%H:%M:%S))"
fi
