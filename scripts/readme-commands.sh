#!/usr/bin/env bash
# Runs the README's command blocks marked `sh` (those .ci/run does not run in
# steps of its own) in order, from the top folder, each in a bash of its own
# that stops at the first failing command, so that they are shown to work as
# written.  Needs the native build in build/ (./scripts/setup.sh).
# Usage: scripts/readme-commands.sh [README]
set -euo pipefail
case "${1-}" in
  -h | --help)
    sed -n '2,6s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
esac
cd "$(dirname "$0")/.."
readme=${1:-README.md}
[ -f "$readme" ] || { echo "readme-commands: no file $readme" >&2; exit 2; }
blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
awk -v dir="$blocks" '
  /^```sh$/ { n++; file = sprintf("%s/%03d.sh", dir, n); inside = 1; next }
  /^```/ { inside = 0; next }
  inside { print > file }
' "$readme"
count=0
for block in "$blocks"/*.sh; do
  [ -e "$block" ] || break
  count=$((count + 1))
  printf '\n--- %s block %d\n' "$readme" "$count"
  cat "$block"
  printf -- '---\n'
  # A block that waits for a server that never comes is ended, not waited on.
  timeout 3600 bash -euo pipefail "$block" || { echo "readme-commands: block $count of $readme failed" >&2; exit 1; }
done
[ "$count" -gt 0 ] || { echo "readme-commands: no sh block in $readme" >&2; exit 1; }
echo "readme-commands: $count blocks of $readme ran"
