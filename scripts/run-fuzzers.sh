#!/usr/bin/env bash
# Runs every fuzz_* program of a build folder for a bounded time, several at once.
# Each starts from its seed corpus tests/fuzz/corpus/<name>/ when there is one
# (read only: new inputs go to a scratch folder).  A build with no fuzzer, or a
# fuzzer without seeds, fails the run: that is a broken build, not a pass.
# Usage: run-fuzzers.sh <build dir> <seconds each>
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$1" && pwd) secs=${2:-30}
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
pids=() names=()
for f in "${fuzzers[@]}"; do
  n=$(basename "$f")
  mkdir -p "$work/$n/new"
  (cd "$work/$n" && "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 new "$root/tests/fuzz/corpus/$n" >"$work/$n.log" 2>&1) &
  pids+=($!) names+=("$n")
done
rc=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "run-fuzzers: ${names[$i]}: clean ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" || true))"
  else
    echo "run-fuzzers: ${names[$i]}: FAILED"; tail -40 "$work/${names[$i]}.log"; rc=1
  fi
done
exit $rc
