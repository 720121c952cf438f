#!/usr/bin/env bash
# Runs every fuzz_* program of a build folder for a bounded time, several at once.
# Usage: run-fuzzers.sh <build dir> <seconds each>
set -euo pipefail
dir=$(cd "$1" && pwd) secs=${2:-30}
shopt -s nullglob
fuzzers=("$dir"/bin/fuzz_*)
[ ${#fuzzers[@]} -gt 0 ] || { echo "run-fuzzers: no fuzzers in $dir/bin"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=() names=()
for f in "${fuzzers[@]}"; do
  n=$(basename "$f")
  mkdir -p "$work/$n"
  (cd "$work/$n" && "$f" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 >"$work/$n.log" 2>&1) &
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
