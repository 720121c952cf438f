#!/usr/bin/env python3
"""Peers of the update-server connection written from the wire formats alone
(socket, struct, binascii; none of the project's code).

  sync_peer.py tunnel accept|refuse --relay PORT --record FILE
      The tunnel exchange's first hop: reads UC_CHECK (14 bytes), answers a
      12-byte CU_CHECKREPLY with byte 10 = 0 (accept) or 1 (refuse).  After
      an accept it reads UC_CONNECT (header and body), answers a 12-byte
      CU_CONNECTREPLY with result 0 and relays to 127.0.0.1:PORT.
  sync_peer.py gateway ok|short --relay PORT --record FILE
      The gateway channel: reads the 662-byte request, answers 9 bytes
      (status 0) and relays (ok), or sends only 8 and closes (short).
  sync_peer.py socks4a
      Twisted's SOCKS v4 server (which takes v4a host names) on 127.0.0.1.
  sync_peer.py crc HEX...
      Prints binascii.crc_hqx(bytes, 0) of each argument, one per line.

Servers print "port N" once they listen and serve until stopped.  Every
message received is appended to FILE as one line: "<name> <fields>".
"""
import binascii
import socket
import struct
import sys
import threading


def record(path, line):
    with open(path, "a") as f:
        f.write(line + "\n")


def read_exactly(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def relay(a, port):
    b = socket.create_connection(("127.0.0.1", port))

    def pump(src, dst):
        try:
            while True:
                data = src.recv(8192)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for x in (src, dst):
            try:
                x.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


def rest_until_close(s, path, name):
    s.settimeout(10)
    try:
        rest = s.recv(4096)
    except OSError:
        rest = b""
    record(path, "%s after %s" % (name, rest.hex() or "-"))


def tunnel(s, mode, port, path):
    check = read_exactly(s, 14)
    magic, token, kind, length, zero = struct.unpack("<HIBHB", check[:10])
    record(path, "check magic=%04x token=%08x type=%d length=%d zero=%d body=%s"
           % (magic, token, kind, length, zero, check[10:].hex()))
    result = 0 if mode == "accept" else 1
    s.sendall(struct.pack("<HIBHB", 0x0223, 0, 1, 2, 0) + bytes([result, 0]))
    if result:
        rest_until_close(s, path, "check")
        return
    head = read_exactly(s, 10)
    magic, token, kind, length, zero = struct.unpack("<HIBHB", head)
    body = read_exactly(s, length)
    host, tport, end = struct.unpack(">64sHB", body)
    record(path, "connect magic=%04x token=%08x type=%d length=%d host=%s port=%d end=%d"
           % (magic, token, kind, length, host.rstrip(b"\0").decode(), tport, end))
    s.sendall(struct.pack("<HIBHB", 0x0223, 0, 3, 2, 0) + b"\0\0")
    relay(s, port)


def gateway(s, mode, port, path):
    req = read_exactly(s, 662)
    (magic, count, kind, tag, gtype, auth, user, pwd, addr, gport, host, tport,
     end) = struct.unpack("<4sHB8sBB64s64s256sH256sHB", req)
    record(path, "gateway magic=%s count=%d kind=%d tag=%s type=%d auth=%d user=%s "
           "password-length=%d addr=%s gport=%d host=%s port=%d end=%d"
           % (magic.decode(), count, kind, tag.decode(), gtype, auth,
              user.rstrip(b"\0").decode(), len(pwd.rstrip(b"\0")),
              addr.rstrip(b"\0").decode(), gport, host.rstrip(b"\0").decode(), tport, end))
    reply = b"YZFS" + struct.pack("<HBB", 1, 1, 0) + b"!"
    if mode == "short":
        s.sendall(reply[:8])
        s.close()
        return
    s.sendall(reply)
    relay(s, port)


def serve(handler, *args):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print("port %d" % listener.getsockname()[1], flush=True)
    while True:
        c, _ = listener.accept()
        threading.Thread(target=lambda c=c: handler(c, *args), daemon=True).start()


def socks4a():
    from twisted.internet import reactor
    from twisted.protocols import socks
    port = reactor.listenTCP(0, socks.SOCKSv4Factory(None), interface="127.0.0.1")
    print("port %d" % port.getHost().port, flush=True)
    reactor.run()


def main(argv):
    if argv[0] == "crc":
        for h in argv[1:]:
            print(binascii.crc_hqx(bytes.fromhex(h), 0))
        return
    if argv[0] == "socks4a":
        socks4a()
        return
    mode = argv[1]
    port = int(argv[argv.index("--relay") + 1])
    path = argv[argv.index("--record") + 1]
    serve(tunnel if argv[0] == "tunnel" else gateway, mode, port, path)


if __name__ == "__main__":
    main(sys.argv[1:])
