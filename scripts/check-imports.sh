#!/usr/bin/env bash
# Compares what a Windows DLL imports from other DLLs with lists of names.
# Usage: scripts/check-imports.sh <dll> <imported dll name> <list file> [objdump]
# The list holds one name per line; blank lines and # comments are ignored.
# Its names are those taken from <imported dll name> until a line "[X.dll]",
# after which they are those taken from X.dll; a section without names says
# that nothing is taken from that DLL.
# Fails, naming every missing or extra import, when they differ.
set -euo pipefail
usage() { sed -n '3,8s/^# \{0,1\}//p' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
esac
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "check-imports: wants a DLL, the name of the DLL it imports from and a list file" >&2
  usage >&2
  exit 2
fi

dll=$1
from=$2
list=$3
objdump=${4:-${OBJDUMP:-i686-w64-mingw32-objdump}}
[ -f "$dll" ] || { echo "check-imports: no file $dll" >&2; exit 2; }
[ -f "$list" ] || { echo "check-imports: no list file $list" >&2; exit 2; }

table=$("$objdump" -p "$dll")
# Section per line: "<dll>" for a header, "<dll> <name>" for a name.
entries=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" |
  awk -v from="$from" 'BEGIN {s=from; print s} /^$/ {next}
       /^\[.*\]$/ {s=substr($0, 2, length($0) - 2); print s; next} {print s, $0}')

status=0
total=0
for section in $(printf '%s\n' "$entries" | awk 'NF == 1 {print $1}' | awk '!seen[tolower($0)]++'); do
  expected=$(printf '%s\n' "$entries" | awk -v s="$section" 'NF == 2 && tolower($1) == tolower(s) {print $2}' |
    LC_ALL=C sort -u)
  # The import table lists "DLL Name: X" and then "vma  hint  name" rows.
  actual=$(printf '%s\n' "$table" |
    awk -v from="$section" 'tolower($0) ~ "dll name: " tolower(from) "$" {t=1; next}
         t && /DLL Name:/ {t=0}
         t && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[A-Za-z_]/ {print $3}' | LC_ALL=C sort -u)
  missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep -v '^$' || true)
  extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep -v '^$' || true)
  if [ -n "$missing" ] || [ -n "$extra" ]; then
    echo "check-imports: $(basename "$dll") from $section differs from $list:" >&2
    [ -n "$missing" ] && printf '  missing: %s\n' $missing >&2
    [ -n "$extra" ] && printf '  extra:   %s\n' $extra >&2
    status=1
  fi
  total=$((total + $(printf '%s\n' "$expected" | grep -c -v '^$' || true)))
done
[ "$status" -eq 0 ] || exit 1
echo "check-imports: $(basename "$dll"): $total names as listed"
