#!/usr/bin/env bash
# Runs every fuzz_* program of a build folder for a bounded time each, one per
# core at a time (-j N sets how many), so that each has its core for all of
# its seconds.  Each starts from its seed corpus tests/fuzz/corpus/<name>/
# (read only: new inputs go to a scratch folder).  A build with no fuzzer, or
# a fuzzer without seeds, fails the run: that is a broken build, not a pass.
# Usage: run-fuzzers.sh <build dir> [<seconds each>] [-j N]; --help prints it.
set -euo pipefail
usage() {
  cat <<'EOF'
Usage: run-fuzzers.sh <build dir> [<seconds each>] [-j N]
Runs every fuzz_* program of <build dir>/bin from its seed corpus
tests/fuzz/corpus/<name>/ for <seconds each> seconds (30 when not given),
N at a time (one per core when not given).  New inputs go to a scratch
folder that is removed at the end; a finding prints the fuzzer's log and
fails the run.
EOF
}
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  "") usage >&2; exit 2 ;;
esac
[ -d "$1" ] || { echo "run-fuzzers: $1: no such build folder" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd) secs=${2:-30}
slots=$(nproc)
if [ "${3-}" = -j ]; then slots=${4:?run-fuzzers: -j needs a number}; fi
[ "$slots" -ge 1 ] || { echo "run-fuzzers: -j $slots: at least 1" >&2; exit 2; }
shopt -s nullglob
fuzzers=()
for f in "$dir"/bin/fuzz_*; do
  [ -x "$f" ] && fuzzers+=("$f")
done
[ ${#fuzzers[@]} -gt 0 ] || { echo "run-fuzzers: no fuzzers in $dir/bin" >&2; exit 1; }
for f in "${fuzzers[@]}"; do
  seeds=$root/tests/fuzz/corpus/$(basename "$f")
  if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
    echo "run-fuzzers: $(basename "$f") has no seed corpus in $seeds" >&2; exit 1
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# run_one <program>: one fuzzer from its seeds; its log goes to $work/<name>.log.
run_one() {
  local f=$1 n
  n=$(basename "$f")
  mkdir -p "$work/$n/new" "$work/$n/tmp"
  # The folders a fuzzer makes for its files stay until its process ends:
  # inside the scratch folder, they go with it.
  cd "$work/$n" && TMPDIR=$work/$n/tmp exec "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 new "$root/tests/fuzz/corpus/$n" >"$work/$n.log" 2>&1
}
# report <name> <exit code>
rc=0
report() {
  if [ "$2" -eq 0 ]; then
    echo "run-fuzzers: $1: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$1.log" || true))"
  else
    echo "run-fuzzers: $1: FAILED"; tail -40 "$work/$1.log"; rc=1
  fi
}
declare -A running=()
# reap: waits for any one running fuzzer and reports it.
reap() {
  local pid code=0
  wait -n -p pid "${!running[@]}" || code=$?
  report "${running[$pid]}" "$code"
  unset "running[$pid]"
}
for f in "${fuzzers[@]}"; do
  while [ "${#running[@]}" -ge "$slots" ]; do reap; done
  run_one "$f" &
  running[$!]=$(basename "$f")
done
while [ "${#running[@]}" -gt 0 ]; do reap; done
exit $rc
