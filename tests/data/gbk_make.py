#!/usr/bin/env python3
"""Writes the GBK conversion fixtures from Python's own codecs.

    python3 gbk_make.py [OUTPUT_FOLDER]      (default: this script's folder)

gbk_table.bin: one ASCII comment line ending in LF, then for every lead byte
0x81..0xFE and trail byte 0x40..0xFE, in that order, the UTF-16 unit that
Python's "gbk" codec decodes the pair to, little-endian, or 0 where it
refuses the pair (126 * 191 units).

gbk_cases.tsv: named cases, one per line: name, kind, input hex, expected hex
or "!" where Python's codec refuses the input.  Kinds: "dec" GBK -> UTF-16LE,
"enc" UTF-16LE -> GBK, "u8" UTF-8 -> UTF-16LE.

The test programs read both files (also under wine, where there is no Python)
and, natively, run this script again and compare.
"""
import os
import struct
import sys

HEADER = b"# Python gbk decode table: lead 0x81-0xFE x trail 0x40-0xFE, u16le, 0 = refused; made by gbk_make.py\n"


def table():
    out = bytearray(HEADER)
    for lead in range(0x81, 0xFF):
        for trail in range(0x40, 0xFF):
            try:
                s = bytes([lead, trail]).decode("gbk")
                unit = ord(s) if len(s) == 1 else 0
            except UnicodeDecodeError:
                unit = 0
            out += struct.pack("<H", unit)
    return bytes(out)


def u16(s):
    return s.encode("utf-16-le", "surrogatepass")


def dec(name, data):
    try:
        exp = u16(data.decode("gbk")).hex()
    except UnicodeDecodeError:
        exp = "!"
    return (name, "dec", data.hex(), exp)


def enc(name, text):
    try:
        exp = text.encode("gbk").hex()
    except UnicodeEncodeError:
        exp = "!"
    return (name, "enc", u16(text).hex(), exp)


def u8(name, data):
    try:
        exp = u16(data.decode("utf-8")).hex()
    except UnicodeDecodeError:
        exp = "!"
    return (name, "u8", data.hex(), exp)


def cases():
    texts = [
        ("empty", ""),
        ("ascii", "Hello, World | C:\\Yz\\srl.yz ~\x7f"),
        ("log_text", "CComDllCTP::LoadDll %s 失败 error=%d"),
        ("trail_7c", "亅倈億剕厊"),
        ("trail_5c", "乗俓僜刓匼"),
        ("mixed", "委托|数量\\价格=10.5,名称|乗亅"),
        ("punct", "·—―“”…、。《》￥"),
        ("last_pair", "\u9fa5\u4e00"),
    ]
    rows = []
    for name, t in texts:
        rows.append(dec("dec_" + name, t.encode("gbk")))
        rows.append(enc("enc_" + name, t))
    bad_gbk = [
        ("lone_lead_at_end", b"ab\xb0"),
        ("lead_then_7f", b"\x81\x7f"),
        ("lead_then_digit", b"x\x81\x30y"),
        ("lead_then_lead_at_end", b"\xb0\xa1\xb0"),
        ("byte_80", b"\x80"),
        ("byte_ff", b"\xff"),
        ("euro_cp936", b"price \x80"),
        ("user_area_aaa1", b"\xaa\xa1"),
        ("user_area_f8a1", b"\xf8\xa1"),
        ("user_area_a140", b"\xa1\x40"),
        ("unmapped_a2e3", b"\xa2\xe3"),
        ("valid_then_bad", "数量".encode("gbk") + b"\x81\x20"),
    ]
    for name, b in bad_gbk:
        rows.append(dec("dec_" + name, b))
    for b in range(0x80, 0x100):
        rows.append(dec("dec_single_%02x" % b, bytes([b])))
    bad_text = [
        ("euro", "5€"),
        ("pua_e000", "\ue000"),
        ("pua_f8f5", "\uf8f5"),
        ("katakana_dot", "\u30fb"),
        ("astral", "a\U0001F600"),
        ("lone_high", "a\ud800b"),
        ("lone_low", "\udc00"),
        ("korean", "한"),
    ]
    for name, t in bad_text:
        rows.append(enc("enc_" + name, t))
    utf8 = [
        ("ascii", b"abc"),
        ("two_byte", "é".encode()),
        ("three_byte", "中文".encode()),
        ("four_byte", "\U0001F600".encode()),
        ("max", "\U0010FFFF".encode()),
        ("overlong_nul", b"\xc0\x80"),
        ("overlong_slash", b"\xe0\x80\xaf"),
        ("surrogate", b"\xed\xa0\x80"),
        ("above_max", b"\xf4\x90\x80\x80"),
        ("cut_off", b"\xe4\xb8"),
        ("stray_continuation", b"a\x80b"),
        ("f5_start", b"\xf5\x80\x80\x80"),
    ]
    for name, b in utf8:
        rows.append(u8("u8_" + name, b))
    lines = ["# GBK, UTF-16LE and UTF-8 cases from Python's codecs; made by gbk_make.py",
             "# name\tkind\tinput hex\texpected hex or !"]
    lines += ["\t".join(r) for r in rows]
    return ("\n".join(lines) + "\n").encode("ascii")


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(folder, "gbk_table.bin"), "wb") as f:
        f.write(table())
    with open(os.path.join(folder, "gbk_cases.tsv"), "wb") as f:
        f.write(cases())


if __name__ == "__main__":
    main()
