#!/usr/bin/env python3
"""A dispatcher-packet peer written from the packet format alone.

Usage: srvcomm_peer.py <port> [life seconds] [socket time-out seconds]

Connects to 127.0.0.1:<port> again and again; on each connection it reads one
request packet, checks it, and acts on its command byte:

  1  examine: answers with a plain packet whose body is
       flags (1 byte), length field (u16 LE), CRC correct (1 byte),
       the body expanded (LZW when the flags say so)
  2  plain: answers the request body back as a plain packet (flags 0x40)
  3  compressed: answers the request body LZW-compressed (flags 0x48)
  4  bad CRC: answers with flags 0x40 and a CRC that is off by one
  5  bad magic: answers with "#" in place of "$"
  6  five segments: answers the request body plain, in five pieces
  7  close mid-packet: sends the header and half the body, then closes
  0  quit

The packet format: 20-byte header, little-endian
  "<BBBIHBHHHI": magic, mark, command, has_body, length, flags, 0, crc, 0, 0
CRC-16 is binascii.crc_hqx(body, 0).  LZW: 9-bit codes to start, most
significant bit first, 256 end, 257 widen (sent with the old width when the
next free code reaches 512, 1024 ...), dictionary codes from 258.
"""
import binascii
import socket
import struct
import sys
import time

HEAD = struct.Struct("<BBBIHBHHHI")


def lzw_encode(data):
    table = {bytes([i]): i for i in range(256)}
    nxt, width, mark = 258, 9, 512
    bits = []

    def put(code):
        bits.append(format(code, "0%db" % width))

    w = data[:1]
    for b in data[1:]:
        wc = w + bytes([b])
        if wc in table:
            w = wc
            continue
        table[wc] = nxt
        put(table[w])
        w = bytes([b])
        nxt += 1
        if nxt == mark:
            put(257)
            width += 1
            mark <<= 1
    put(table[w])
    put(256)
    s = "".join(bits)
    s += "0" * (-len(s) % 8)
    return bytes(int(s[i:i + 8], 2) for i in range(0, len(s), 8))


def lzw_decode(data):
    s = "".join(format(b, "08b") for b in data)
    pos, width = 0, 9

    def get():
        nonlocal pos
        if pos + width > len(s):
            raise ValueError("truncated")
        v = int(s[pos:pos + width], 2)
        pos += width
        return v

    c = get()
    if c >= 256:
        raise ValueError("bad first code")
    prev = bytes([c])
    out = bytearray(prev)
    table = {}
    nxt = 258
    while True:
        c = get()
        if c == 256:
            return bytes(out)
        if c == 257:
            width += 1
            continue
        if c < 256:
            cur = bytes([c])
        elif c in table:
            cur = table[c]
        elif c == nxt:
            cur = prev + prev[:1]
        else:
            raise ValueError("bad code")
        table[nxt] = prev + cur[:1]
        nxt += 1
        out += cur
        prev = cur


def recv_exact(sock, n):
    buf = b""
    while len(buf) < n:
        part = sock.recv(n - len(buf))
        if not part:
            raise EOFError
        buf += part
    return buf


def packet(command, body, flags, crc=None, magic=0x24):
    if crc is None:
        crc = binascii.crc_hqx(body, 0)
    return HEAD.pack(magic, 0xF0, command, 1 if body else 0, len(body), flags, 0, crc, 0, 0) + body


def serve(sock):
    head = recv_exact(sock, 20)
    magic, mark, command, _, length, flags, _, crc, _, _ = HEAD.unpack(head)
    body = recv_exact(sock, length)
    if magic != 0x24 or mark != 0xF0:
        return True
    crc_ok = binascii.crc_hqx(body, 0) == crc
    plain = lzw_decode(body) if flags & 0x38 == 0x08 else body
    if command == 0:
        return False
    if command == 1:
        sock.sendall(packet(1, struct.pack("<BHB", flags, length, crc_ok) + plain, 0x40))
    elif command == 2:
        sock.sendall(packet(2, plain, 0x40))
    elif command == 3:
        sock.sendall(packet(3, lzw_encode(plain), 0x48))
    elif command == 4:
        sock.sendall(packet(4, plain, 0x40, (binascii.crc_hqx(plain, 0) + 1) & 0xFFFF))
    elif command == 5:
        sock.sendall(packet(5, plain, 0x40, magic=0x23))
    elif command == 6:
        data = packet(6, plain, 0x40)
        cuts = [0, 7, 19, 20, len(data) // 2, len(data)]
        for a, b in zip(cuts, cuts[1:]):
            sock.sendall(data[a:b])
            time.sleep(0.03)
    elif command == 7:
        data = packet(7, plain, 0x40)
        sock.sendall(data[:20 + len(plain) // 2])
    # Let the test read everything before the connection goes.
    sock.shutdown(socket.SHUT_WR)
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass
    return True


def main():
    port = int(sys.argv[1])
    # The test stretches both bounds on a slow machine.
    life = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
    io_timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 5.0
    deadline = time.time() + life
    while time.time() < deadline:
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=io_timeout)
        except OSError:
            return 0
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            go_on = serve(sock)
        except (EOFError, OSError, ValueError):
            go_on = True
        finally:
            sock.close()
        if not go_on:
            return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
