#!/usr/bin/env python3
"""Independent reader of settings files for the tests: walks the chunks with
struct, checks every header field the writer sets and prints one line per
chunk plus the values as float32 hex words."""
import struct
import sys


def main(path):
    data = open(path, "rb").read()
    offset = 0
    out = []
    while offset < len(data):
        if len(data) - offset < 56:
            return "error: trailing bytes at %d" % offset
        size, fmt, sig, prod, prod2, cid = struct.unpack_from(">IIIIII", data, offset)
        if size < 56 or offset + size > len(data):
            return "error: bad size %d at %d" % (size, offset)
        if fmt != 1 or prod != prod2 or data[offset + 24:offset + 56] != bytes(32):
            return "error: header fields at %d" % offset
        payload = data[offset + 56:offset + size]
        name = struct.pack(">I", cid).decode("latin-1")
        line = "%s %s %s %d" % (struct.pack(">I", sig).decode("latin-1"),
                                struct.pack(">I", prod).decode("latin-1"), name, len(payload))
        if name == "elck":
            if payload[:4] != b"\x01\x01\x01\x01" or (len(payload) - 4) % 12:
                return "error: values chunk layout"
            words = []
            for k in range(4, len(payload), 12):
                if payload[k:k + 4] != b"d_\x00\x00":
                    return "error: record %d" % ((k - 4) // 12)
                (value,) = struct.unpack_from(">d", payload, k + 4)
                words.append(struct.pack(">f", value).hex())
            line += " " + ",".join(words)
        out.append(line)
        offset += size
    return "\n".join(out)


if __name__ == "__main__":
    print(main(sys.argv[1]))
