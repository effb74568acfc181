#!/usr/bin/env python3
"""Writes a first-generation archive state file ("Rafflo.dat").

usage: make_rafflo.py OUTPUT COUNT [--truncate BYTES]

The header (24 bytes: "RFLO", header size, header length 24, number of files,
size of the first record, unused) is followed by one zlib stream of records:
date added (int64 seconds), unused (4), size of the next record (4), times
selected (4), selected flag (1), path bytes and a terminating zero. Record i
names /games/file<i>.z80, was added at 1000000000 + i seconds, was selected
i % 7 times and is selected when i is odd. --truncate cuts that many bytes
off the end of the file.
"""
import struct
import sys
import zlib


def record_bytes(i):
    path = f"/games/file{i:05d}.z80".encode() + b"\0"
    return path


def build(count):
    paths = [record_bytes(i) for i in range(count)]
    sizes = [21 + len(p) for p in paths]
    body = bytearray()
    for i, path in enumerate(paths):
        following = sizes[i + 1] if i + 1 < count else 0
        body += struct.pack("<qIIIB", 1000000000 + i, 0, following, i % 7, i & 1) + path
    header = b"RFLO" + struct.pack("<IIIII", 24, 24, count, sizes[0] if count else 0, 0)
    return header + zlib.compress(bytes(body))


def main():
    if len(sys.argv) not in (3, 5):
        print(__doc__)
        return 2
    data = build(int(sys.argv[2]))
    if len(sys.argv) == 5 and sys.argv[3] == "--truncate":
        data = data[: len(data) - int(sys.argv[4])]
    with open(sys.argv[1], "wb") as out:
        out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
