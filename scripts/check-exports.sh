#!/usr/bin/env bash
# Compares the export table of every DLL built in a Windows build folder with
# the list its yz_shared_library call names. Each <build>/exports/<name>.txt
# holds the DLL path on line 1 and the .exports list file on line 2.
# Usage: scripts/check-exports.sh <build folder> [objdump]
# Fails, naming every missing or extra export, when any table differs.
set -euo pipefail
usage() { sed -n '5,6s/^# \{0,1\}//p' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  '' | -*) echo "check-exports: the build folder comes first" >&2; usage >&2; exit 2 ;;
esac
[ $# -le 2 ] || { echo "check-exports: too many arguments" >&2; usage >&2; exit 2; }

build=$1
[ -d "$build" ] || { echo "check-exports: no folder $build" >&2; exit 2; }
objdump=${2:-${OBJDUMP:-i686-w64-mingw32-objdump}}
shopt -s nullglob
records=("$build"/exports/*.txt)
if [ ${#records[@]} -eq 0 ]; then
  echo "check-exports: no export records under $build/exports" >&2
  exit 1
fi

status=0
for record in "${records[@]}"; do
  dll=$(sed -n 1p "$record")
  list=$(sed -n 2p "$record")
  name=$(basename "$record" .txt)
  if [ ! -f "$dll" ]; then
    echo "check-exports: $name: $dll not built" >&2
    status=1
    continue
  fi
  # Expected: one name per line; blank lines and # comments are ignored.
  expected=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$list" | { grep -v '^$' || true; } | LC_ALL=C sort -u)
  # The [Ordinal/Name Pointer] Table lines read "[   n] Name".
  actual=$("$objdump" -p "$dll" |
    awk '/^\[Ordinal\/Name Pointer\] Table/ {t=1; next}
         t && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ {sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print; next}
         t && !/^[[:space:]]*$/ {t=0}' | LC_ALL=C sort -u)
  missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep -v '^$' || true)
  extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | grep -v '^$' || true)
  if [ -n "$missing" ] || [ -n "$extra" ]; then
    status=1
    echo "check-exports: $name ($dll) differs from $list:" >&2
    [ -n "$missing" ] && printf '  missing: %s\n' $missing >&2
    [ -n "$extra" ] && printf '  extra:   %s\n' $extra >&2
  else
    echo "check-exports: $name: $(printf '%s\n' "$expected" | wc -l) exports as listed"
  fi
done
exit $status
