#!/usr/bin/env python3
"""Decodes an editor state block on its own and prints its fields.

Layout (big-endian): QString last page action, quint32 entry count, then per
entry QString page name and QByteArray page state. A QString is a quint32
byte length and UTF-16BE code units (0xFFFFFFFF: null); a QByteArray is a
quint32 length and the bytes (0xFFFFFFFF: null).

Prints "last <action>", "count <n>" and "entry <name> <hex>" per entry; exits
1 when the block is cut short, 2 when entries are not in descending order.
"""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    pos = 0

    def word():
        nonlocal pos
        if pos + 4 > len(data):
            raise EOFError
        (v,) = struct.unpack_from(">I", data, pos)
        pos += 4
        return v

    def raw(n):
        nonlocal pos
        if pos + n > len(data):
            raise EOFError
        b = data[pos:pos + n]
        pos += n
        return b

    def string():
        n = word()
        return "" if n == 0xFFFFFFFF else raw(n).decode("utf-16-be")

    def array():
        n = word()
        return b"" if n == 0xFFFFFFFF else raw(n)

    try:
        print("last", string())
        count = word()
        print("count", count)
        names = []
        for _ in range(count):
            name = string()
            state = array()
            names.append(name)
            print("entry", name, state.hex())
    except EOFError:
        print("cut short")
        return 1
    # QString ordering is by UTF-16 code units.
    keys = [n.encode("utf-16-be") for n in names]
    if keys != sorted(keys, reverse=True):
        print("not in descending order")
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
