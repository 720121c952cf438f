#!/usr/bin/env bash
# Compares what a Windows DLL imports from one other DLL with a list of names.
# Usage: scripts/check-imports.sh <dll> <imported dll name> <list file> [objdump]
# The list holds one name per line; blank lines and # comments are ignored.
# Fails, naming every missing or extra import, when they differ.
set -euo pipefail

dll=${1:?usage: $0 <dll> <imported dll name> <list file> [objdump]}
from=${2:?usage: $0 <dll> <imported dll name> <list file> [objdump]}
list=${3:?usage: $0 <dll> <imported dll name> <list file> [objdump]}
objdump=${4:-${OBJDUMP:-i686-w64-mingw32-objdump}}

expected=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | { grep -v '^$' || true; } | LC_ALL=C sort -u)
# The import table lists "DLL Name: X" and then "vma  hint  name" rows.
actual=$("$objdump" -p "$dll" |
  awk -v from="$from" 'tolower($0) ~ "dll name: " tolower(from) "$" {t=1; next}
       t && /DLL Name:/ {t=0}
       t && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print $3}' | LC_ALL=C sort -u)
missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep -v '^$' || true)
extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep -v '^$' || true)
if [ -n "$missing" ] || [ -n "$extra" ]; then
  echo "check-imports: $(basename "$dll") from $from differs from $list:" >&2
  [ -n "$missing" ] && printf '  missing: %s\n' $missing >&2
  [ -n "$extra" ] && printf '  extra:   %s\n' $extra >&2
  exit 1
fi
echo "check-imports: $(basename "$dll"): $(printf '%s\n' "$expected" | wc -l) names from $from as listed"
