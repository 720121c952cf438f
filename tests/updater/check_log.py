#!/usr/bin/env python3
"""Checks an updater log file on its own terms: UTF-16LE with one byte-order
mark, every line "[<level> <yyyymmdd> <hhmmss>.<mmm> <pid>]: ..." ending in
CRLF, at most 4093 units before the CRLF, and the writer's process id.
Usage: check_log.py FILE PID EXPECTED_LINES.  Prints the levels seen."""
import re
import sys

path, pid, expected = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(path, 'rb').read()
if data[:2] != b'\xff\xfe':
    sys.exit('no byte-order mark at the start')
text = data[2:].decode('utf-16-le')
if '\ufeff' in text:
    sys.exit('a second byte-order mark inside the file')
if not text.endswith('\r\n'):
    sys.exit('the last line does not end with CRLF')
lines = text[:-2].split('\r\n')
if len(lines) != expected:
    sys.exit('%d lines, expected %d' % (len(lines), expected))
header = re.compile(r'^\[(调试|信息|警告|错误|级别\(\d+\)) (\d{4})(\d{2})(\d{2}) '
                    r'(\d{2})(\d{2})(\d{2})\.(\d{3}) (\d+)\]: ')
levels = []
for line in lines:
    m = header.match(line)
    if not m:
        sys.exit('line without the header: %r' % line[:60])
    if m.group(9) != pid:
        sys.exit('process id %s, expected %s' % (m.group(9), pid))
    month, day, hour, minute, second = (int(m.group(i)) for i in range(3, 8))
    if not (1 <= month <= 12 and 1 <= day <= 31 and hour < 24 and minute < 60 and second < 60):
        sys.exit('impossible time in %r' % line[:40])
    if len(line.encode('utf-16-le')) // 2 > 4093:
        sys.exit('line of %d units' % (len(line.encode('utf-16-le')) // 2))
    levels.append(m.group(1))
print(' '.join(levels))
