#!/usr/bin/env python3
"""A dispatcher over UDP written with the standard library alone.

Binds 127.0.0.1 with a port from the OS and prints it.  Takes one command 5
datagram, checks its layout and its CRC-16 (binascii.crc_hqx, the XMODEM
parameters) and answers with two trade rows.  Exits 0 when the request was
right, 1 with the reason otherwise.
"""
import binascii
import socket
import struct
import sys


def main():
    query_value = int(sys.argv[1], 0)
    own_code = sys.argv[2].encode()
    flag_a, flag_b = int(sys.argv[3], 0), int(sys.argv[4], 0)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.settimeout(20)
    print(s.getsockname()[1], flush=True)
    data, peer = s.recvfrom(8192)
    problems = []
    if len(data) != 49:
        problems.append("length %d" % len(data))
    else:
        magic, mark, command, has_body, length, flags, r1, crc, r2, r3 = struct.unpack("<BBBIHBHHHI", data[:20])
        body = data[20:]
        if (magic, mark, command, has_body, length, flags, r1, r2, r3) != (0x24, 0xF0, 5, 1, 29, 0, 0, 0, 0):
            problems.append("header " + data[:20].hex())
        if crc != binascii.crc_hqx(body, 0):
            problems.append("crc %04x, body gives %04x" % (crc, binascii.crc_hqx(body, 0)))
        want = (bytes([0xE0]) + struct.pack("<i", query_value) + own_code.ljust(8, b"\0")[:8] + bytes(14)
                + bytes([flag_b, flag_a]))
        if body != want:
            problems.append("body " + body.hex() + " expected " + want.hex())
    rows = b""
    for load, area, ip, port, code in ((5, 1, "127.0.0.1", 8001, 11), (85, 2, "127.0.0.2", 8002, 12)):
        rows += bytes([0, 0, load, area]) + socket.inet_aton(ip) + struct.pack("<Hi", port, code)
    answer = socket.inet_aton("127.0.0.9") + struct.pack("<H", 7009) + bytes(12) + struct.pack("<i", 2) + rows
    head = struct.pack("<BBBIHBHHHI", 0x24, 0xF0, 5, 0, len(answer), 0x40, 0, binascii.crc_hqx(answer, 0), 0, 0)
    s.sendto(head + answer, peer)
    if problems:
        print("; ".join(problems), flush=True)
        return 1
    print("ok", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
