#!/usr/bin/env python3
"""Reads or sets the instance seed in the plug-in states of an Ardour session.

    session-seed.py SESSION.ardour            prints the seed of the first state
    session-seed.py SESSION.ardour FROM.ardour
        gives every state in SESSION the seed of the first state in FROM

Ardour keeps each instance's state base64-encoded in a <chunk> element: a
VST 2 instance the plug-in's chunk itself, a VST 3 instance a container
("VST3", version, class id, the offset of a chunk list whose 'Comp' and
'Cont' entries give offset and size of the component's and the
controller's state). The plug-in's state ends with the block of its
instance seed: int32 4, then the seed (little-endian). Two sessions made by
two runs of the host may give their instances other seeds (the host may
make another number of instances, in another order); a check that compares
their renders sample for sample first gives them one seed.
"""
import base64
import re
import struct
import sys

SEED_BLOCK = struct.pack("<i", 4)


def state_ends(data):
    """The end offsets of the plug-in states in one decoded chunk."""
    if data[:4] != b"VST3":
        return [len(data)]
    if len(data) < 48:
        raise ValueError("a VST 3 chunk shorter than its header")
    where = struct.unpack_from("<q", data, 40)[0]
    if where < 48 or where + 8 > len(data) or data[where:where + 4] != b"List":
        raise ValueError("a VST 3 chunk without its chunk list")
    count = struct.unpack_from("<i", data, where + 4)[0]
    ends = []
    for k in range(count):
        entry = where + 8 + 20 * k
        if entry + 20 > len(data):
            raise ValueError("a VST 3 chunk list cut short")
        tag = data[entry:entry + 4]
        offset, size = struct.unpack_from("<qq", data, entry + 4)
        if tag in (b"Comp", b"Cont"):
            if offset < 0 or size < 0 or offset + size > len(data):
                raise ValueError(f"the {tag.decode()} entry lies outside the chunk")
            ends.append(offset + size)
    return ends


def seed_at(data, end):
    if end < 8 or data[end - 8:end - 4] != SEED_BLOCK:
        raise ValueError("a state that does not end with the seed's block")
    return data[end - 4:end]


def chunks(text):
    return list(re.finditer(r"<chunk(?:\s[^>]*)?>([A-Za-z0-9+/=\s]*)</chunk>", text))


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        text = f.read()
    found = chunks(text)
    if not found:
        print(f"{sys.argv[1]}: no plug-in state", file=sys.stderr)
        return 1
    try:
        if len(sys.argv) == 2:
            data = base64.b64decode(found[0].group(1))
            print(seed_at(data, state_ends(data)[0]).hex())
            return 0
        with open(sys.argv[2]) as f:
            source = chunks(f.read())
        if not source:
            print(f"{sys.argv[2]}: no plug-in state", file=sys.stderr)
            return 1
        data = base64.b64decode(source[0].group(1))
        seed = seed_at(data, state_ends(data)[0])
        out, last = [], 0
        for m in found:
            data = bytearray(base64.b64decode(m.group(1)))
            for end in state_ends(data):
                seed_at(data, end)
                data[end - 4:end] = seed
            out.append(text[last:m.start(1)])
            out.append(base64.b64encode(bytes(data)).decode())
            last = m.end(1)
        out.append(text[last:])
    except (ValueError, struct.error, base64.binascii.Error) as e:
        print(f"{sys.argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(sys.argv[1], "w") as f:
        f.write("".join(out))
    print(f"{sys.argv[1]}: {len(found)} state(s) now with the seed {seed.hex()} of {sys.argv[2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
