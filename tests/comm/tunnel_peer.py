#!/usr/bin/env python3
"""The connect exchange and TLS from the other side, written from the wire
format alone (socket, struct, ssl; none of the project's code).

  tunnel_peer.py server SCRIPT [--cert PEM --key PEM [--client-ca PEM]]
                        [--packs 1] [--relay PORT] [--record FILE]
      A trade server on 127.0.0.1: reads UC_CHECK, answers CU_CHECKREPLY,
      reads UC_CONNECT, answers CU_CONNECTREPLY as the script (the format of
      tests/data/tradesrv) says, then either serves TLS itself with the
      certificate and echoes (with --packs: reads '!' packages and answers
      them), or relays the byte stream to 127.0.0.1:PORT.  Each message
      received is appended to FILE as "check <hex>" or "connect <hex>"; each
      package as "head <hex>", "body <hex>" and "sum 01" (checksum right) or
      "sum 00".
  tunnel_peer.py client --target PORT --port2 N
      The exchange's client: accepts one connection (from openssl s_client),
      runs the exchange with 127.0.0.1:PORT, then relays both ways.

Prints "port N" once it listens (port from the OS) and serves until it is
stopped.
"""
import socket
import struct
import sys
import threading
import time

MAGIC = 0x0223


def parse_script(path):
    sc = {"gateway": False, "token": b"\0\0\0\0", "byte9": 0, "check": 0, "connect": 0,
          "check_split": [], "connect_split": [], "close": None, "stall": None}
    with open(path) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            key, vals = line[0], line[1:]
            if key == "mode":
                sc["gateway"] = vals[0] == "gateway"
            elif key == "token":
                sc["token"] = bytes(int(v, 16) for v in vals[:4])
            elif key == "byte9":
                sc["byte9"] = int(vals[0])
            elif key == "check-result":
                sc["check"] = int(vals[0])
            elif key == "connect-result":
                sc["connect"] = int(vals[0])
            elif key in ("check-split", "connect-split"):
                sc[key.replace("-", "_")] = [int(v) for v in vals]
            elif key == "close-at":
                sc["close"] = vals[0]
            elif key == "stall-at":
                sc["stall"] = vals[0]
            else:
                raise SystemExit("unknown key " + key)
    return sc


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def send_pieces(conn, data, split):
    off = 0
    for piece in split:
        conn.sendall(data[off:off + piece])
        off += piece
        time.sleep(0.02)  # each piece its own segment
    if off < len(data):
        conn.sendall(data[off:])


def stall(conn):
    # Holds the connection, reading nothing, until the client goes.
    try:
        while conn.recv(1, socket.MSG_PEEK):
            time.sleep(0.1)
    except OSError:
        pass


def close_gracefully(conn):
    # FIN, then read what the client still sends (its ClientHello) until it
    # closes: a close with unread bytes would be a reset, not a peer's close.
    conn.shutdown(socket.SHUT_WR)
    conn.settimeout(30)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def relay(a, b):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(16384)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    t = threading.Thread(target=pump, args=(b, a), daemon=True)
    t.start()
    pump(a, b)
    t.join()


def record(path, kind, data, lock=threading.Lock()):
    if path:
        with lock, open(path, "a") as f:
            f.write("%s %s\n" % (kind, data.hex(" ")))


# The '!' package header: magic, pieces, checksum, function number, length
# and flags, ConID, request number, error code.
HEAD = struct.Struct("<BBHHHIHh")
PEER_CONID = 0x00C0FFEE


def checksum(body):
    # Little-endian 16-bit words, an odd last byte alone, modulo 65536.
    total = 0
    for i in range(0, len(body) - 1, 2):
        total += body[i] | body[i + 1] << 8
    if len(body) % 2:
        total += body[-1]
    return total & 0xFFFF


def package(func, conid, reqnum, body):
    return HEAD.pack(0x21, 0x81, checksum(body), func, len(body), conid, reqnum, 0) + body


def serve_packs(tls, path):
    # Function 0 gets the connect answer (pack key, trade date, zeros to 217
    # bytes) under PEER_CONID; any other request one record naming it.
    buf = b""
    while True:
        data = tls.recv(16384)
        if not data:
            return
        buf += data
        while len(buf) >= HEAD.size:
            magic, pieces, csum, func, lenflags, conid, reqnum, err = HEAD.unpack_from(buf)
            n = lenflags & 0x1FFF
            if len(buf) < HEAD.size + n:
                break
            head, body, buf = buf[:HEAD.size], buf[HEAD.size:HEAD.size + n], buf[HEAD.size + n:]
            record(path, "head", head)
            record(path, "body", body)
            good = magic == 0x21 and lenflags >> 13 == 0 and checksum(body) == csum
            record(path, "sum", b"\1" if good else b"\0")
            if func == 0:
                answer = struct.pack("<H8si", 8, b"PYKEY678", 20261216).ljust(217, b"\0")
                tls.sendall(package(0, PEER_CONID, reqnum, answer))
            else:
                text = b"TotalRECN=1|CurrRECN=1|\nFunc|\n%d|\n\n" % func
                tls.sendall(package(func, PEER_CONID, reqnum, text))


def serve_trade(conn, sc, args):
    check = recv_exact(conn, 14)
    if check is None:
        return
    record(args.get("record"), "check", check)
    if sc["close"] == "check-reply":
        return
    if sc["stall"] == "check-reply":
        return stall(conn)
    # Header: magic, token, type, body length 2, byte 9; then result, spare.
    reply = struct.pack("<H4sBHB", MAGIC, sc["token"], 1, 2, sc["byte9"]) + bytes([sc["check"], 0])
    send_pieces(conn, reply, sc["check_split"])
    if sc["check"]:
        return stall(conn)
    connect = recv_exact(conn, 17)
    if connect is None:
        return
    record(args.get("record"), "connect", connect)
    if sc["close"] == "connect-reply":
        return
    if sc["stall"] == "connect-reply":
        return stall(conn)
    reply = struct.pack("<H4sBHB", MAGIC, sc["token"], 3, 2, sc["byte9"]) + bytes([sc["connect"], 0])
    send_pieces(conn, reply, sc["connect_split"])
    if sc["connect"]:
        return stall(conn)
    if sc["close"] == "tls":
        return close_gracefully(conn)
    if sc["stall"] == "tls":
        return stall(conn)
    if "relay" in args:
        upstream = socket.create_connection(("127.0.0.1", int(args["relay"])))
        return relay(conn, upstream)
    if "cert" in args:
        import ssl  # only here: it is the slowest part of a start
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args["cert"], args["key"])
        # No session tickets after the handshake (see the trade server sim).
        ctx.num_tickets = 0
        if "client-ca" in args:
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(args["client-ca"])
        try:
            tls = ctx.wrap_socket(conn, server_side=True)
            if "packs" in args:
                return serve_packs(tls, args.get("record"))
            while True:
                data = tls.recv(16384)
                if not data:
                    break
                tls.sendall(data)
        except (ssl.SSLError, OSError) as e:
            print("tls: %s" % e, flush=True)
        return
    stall(conn)


def serve_client(conn, args):
    port2 = int(args["port2"])
    up = socket.create_connection(("127.0.0.1", int(args["target"])))
    up.sendall(struct.pack("<H4sBHB", MAGIC, b"\0\0\0\0", 0, 4, 0) + b"\0\0\0\0")
    reply = recv_exact(up, 12)
    if reply is None or reply[10] != 0:
        print("check refused", flush=True)
        return
    head = reply[:6] + b"\x02" + struct.pack("<H", 7) + reply[9:10]
    up.sendall(head + socket.inet_aton("127.0.0.1") + struct.pack(">H", port2) + b"\0")
    reply = recv_exact(up, 12)
    if reply is None or reply[10] != 0:
        print("connect refused", flush=True)
        return
    print("exchange done", flush=True)
    relay(conn, up)


def main():
    mode = sys.argv[1]
    rest = sys.argv[2:]
    script = None
    if mode == "server":
        script = parse_script(rest[0])
        rest = rest[1:]
    args = {}
    for i in range(0, len(rest) - 1, 2):
        args[rest[i].lstrip("-")] = rest[i + 1]
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind(("127.0.0.1", 0))
    lst.listen(16)
    print("port %d" % lst.getsockname()[1], flush=True)

    def handle(conn):
        try:
            if mode == "server":
                serve_trade(conn, script, args)
            else:
                serve_client(conn, args)
        except OSError:
            pass
        finally:
            conn.close()

    while True:
        conn, _ = lst.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
