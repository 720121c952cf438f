#!/usr/bin/env bash
# Compares the version block of every program built in a Windows build folder
# with the build settings it was made from.  Each <build>/versions/<name>.txt
# holds the program's path on line 1, FileVersion on line 2 and SpecialBuild
# on line 3 (written by the program's CMake).  The block is read from the PE
# file itself (RT_VERSION), so the check needs no Windows tool.
# Usage: scripts/check-version.sh <build folder>
set -euo pipefail
usage() { sed -n '7s/^# \{0,1\}//p' "$0"; }
case "${1-}" in
  -h | --help) usage; exit 0 ;;
  '' | -*) echo "check-version: the build folder comes first" >&2; usage >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { echo "check-version: too many arguments" >&2; usage >&2; exit 2; }

build=$1
[ -d "$build" ] || { echo "check-version: no folder $build" >&2; exit 2; }
shopt -s nullglob
records=("$build"/versions/*.txt)
if [ ${#records[@]} -eq 0 ]; then
  echo "check-version: no version records under $build/versions" >&2
  exit 1
fi

status=0
for record in "${records[@]}"; do
  exe=$(sed -n 1p "$record")
  version=$(sed -n 2p "$record")
  special=$(sed -n 3p "$record")
  name=$(basename "$record" .txt)
  if ! python3 - "$exe" "$version" "$special" "$name" <<'PY'
import struct, sys

path, want_version, want_special, name = sys.argv[1:5]

def fail(msg):
    print(f"check-version: {name} ({path}): {msg}", file=sys.stderr)
    sys.exit(1)

try:
    data = open(path, 'rb').read()
except OSError as e:
    fail(f"not built ({e.strerror})")
pe = struct.unpack_from('<I', data, 0x3C)[0]
if data[pe:pe + 4] != b'PE\0\0':
    fail("not a PE file")
sections = struct.unpack_from('<H', data, pe + 6)[0]
opt_size = struct.unpack_from('<H', data, pe + 20)[0]
opt = pe + 24
magic = struct.unpack_from('<H', data, opt)[0]
dirs = opt + (96 if magic == 0x10B else 112)
rsrc_rva = struct.unpack_from('<I', data, dirs + 2 * 8)[0]
if rsrc_rva == 0:
    fail("no resources")
table = opt + opt_size
def to_offset(rva):
    for i in range(sections):
        s = table + 40 * i
        vsize, vaddr, rsize, raddr = struct.unpack_from('<IIII', data, s + 8)
        if vaddr <= rva < vaddr + max(vsize, rsize):
            return raddr + rva - vaddr
    fail(f"RVA {rva:#x} in no section")
root = to_offset(rsrc_rva)
def entries(off):
    named, ids = struct.unpack_from('<HH', data, off + 12)
    for i in range(named + ids):
        ident, target = struct.unpack_from('<II', data, off + 16 + 8 * i)
        yield ident, target
def find_leaf(off, depth, want_id=None):
    for ident, target in entries(off):
        if want_id is not None and ident != want_id:
            continue
        if target & 0x80000000:
            return find_leaf(root + (target & 0x7FFFFFFF), depth + 1)
        rva, size = struct.unpack_from('<II', data, root + target)
        return data[to_offset(rva):to_offset(rva) + size]
    return None
block = find_leaf(root, 0, 16)  # RT_VERSION
if block is None:
    fail("no version block")

def text_at(off):
    end = off
    while block[end:end + 2] != b'\0\0':
        end += 2
    return block[off:end].decode('utf-16-le'), end + 2
def align(off):
    return (off + 3) & ~3
strings = {}
fixed = None
def walk(off, limit):
    global fixed
    while off + 6 <= limit:
        length, vlen, vtype = struct.unpack_from('<HHH', block, off)
        if length == 0:
            break
        key, p = text_at(off + 6)
        p = align(p)
        end = off + length
        if key == 'VS_VERSION_INFO' and vlen >= 52:
            fixed = struct.unpack_from('<13I', block, p)
        if vtype == 1 and vlen:
            value = block[p:p + 2 * vlen].decode('utf-16-le').rstrip('\0')
            strings[key] = value
            child = end
        else:
            child = align(p + vlen)
        walk(child, end)
        off = align(end)
walk(0, len(block))
if fixed is None or fixed[0] != 0xFEEF04BD:
    fail("no VS_FIXEDFILEINFO")
parts = [int(x) for x in want_version.split('.')] + [0, 0, 0, 0]
ms, ls = parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]
problems = []
if strings.get('FileVersion') != want_version:
    problems.append(f"FileVersion {strings.get('FileVersion')!r}, wanted {want_version!r}")
if strings.get('SpecialBuild', None) is None and want_special == '':
    pass
elif strings.get('SpecialBuild') != want_special:
    problems.append(f"SpecialBuild {strings.get('SpecialBuild')!r}, wanted {want_special!r}")
if (fixed[2], fixed[3]) != (ms, ls):
    problems.append(f"FILEVERSION {fixed[2]:#010x},{fixed[3]:#010x}, wanted {ms:#010x},{ls:#010x}")
if problems:
    fail("; ".join(problems))
print(f"check-version: {name}: FileVersion {want_version!r}, SpecialBuild {want_special!r}")
PY
  then
    status=1
  fi
done
exit $status
