#!/usr/bin/env python3
"""Writes the zip archives that the data-source tests read into the folder
given as the only argument. Every member holds b"contents of " + its name
(UTF-8) unless noted, so the tests can tell which member they got."""
import struct
import sys
import zipfile
from pathlib import Path


def body(name):
    return b"contents of " + name.encode("utf-8")


def write(path, members):
    """members: (name, bytes or None for body(name), compression)."""
    with zipfile.ZipFile(path, "w") as z:
        for name, data, method in members:
            info = zipfile.ZipInfo(name)  # backslashes are kept as stored on POSIX
            info.compress_type = method
            z.writestr(info, body(name) if data is None else data)
    return path.read_bytes()


# Per header: signature, offset of the name length, of the name, of the
# uncompressed size.
HEADERS = ((b"PK\x03\x04", 26, 30, 22), (b"PK\x01\x02", 28, 46, 24))


def patch_sizes(raw, name, size):
    """Declares `size` uncompressed bytes for the member in both headers."""
    encoded = name.encode()
    out = bytearray(raw)
    for signature, length_at, name_at, size_at in HEADERS:
        at = out.find(signature)
        while at >= 0:
            name_length = struct.unpack_from("<H", out, at + length_at)[0]
            if bytes(out[at + name_at : at + name_at + name_length]) == encoded:
                struct.pack_into("<I", out, at + size_at, size)
            at = out.find(signature, at + 4)
    return bytes(out)


def main():
    folder = Path(sys.argv[1])
    D, S = zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED

    # Members in subfolders, with both separators and doubled ones, mixed case,
    # a UTF-8 name and one oversize for a 32 KiB limit.
    raw = write(folder / "set.zip", [
        ("readme.txt", None, D),
        ("dir/sub/game.tap", None, D),
        ("dir\\win.tap", None, S),
        ("dir//double.tap", None, D),
        ("lower.tap", None, D),
        ("caf\u00e9.tap", None, D),
        ("big.tap", bytes(40000), D),
    ])
    # The same name stored in code page 437 without the UTF-8 flag (0x82 is e-acute).
    raw = write(folder / "cp437.zip", [("cafX.tap", body("caf\u00e9.tap"), S)])
    (folder / "cp437.zip").write_bytes(raw.replace(b"cafX.tap", b"caf\x82.tap"))

    # A bare archive: the first .tap in directory order that fits the limit.
    write(folder / "pick.zip", [
        ("notes.txt", None, D),
        ("huge.tap", bytes(40000), D),
        ("Second.TaP", None, D),
        ("third.tap", None, D),
    ])
    write(folder / "nomatch.zip", [("a.txt", None, D), ("b.bin", None, D)])

    # A member that claims nearly 4 GiB: must be refused before anything is inflated.
    raw = write(folder / "claims.zip", [("claims.tap", bytes(1000), D)])
    (folder / "claims.zip").write_bytes(patch_sizes(raw, "claims.tap", 0xFFFFFFF0))

    # Damage: an archive cut short; a stored member with a changed byte (CRC
    # fails); a deflated member whose stream is garbage; a member that claims
    # more bytes than its stream holds.
    whole = (folder / "set.zip").read_bytes()
    (folder / "truncated.zip").write_bytes(whole[: len(whole) // 2])
    raw = write(folder / "crc.zip", [("x.tap", None, S)])
    (folder / "crc.zip").write_bytes(raw.replace(b"contents of x.tap", b"CONTENTS of x.tap", 1))
    raw = write(folder / "inflate.zip", [("x.tap", bytes(range(256)) * 8, D)])
    start = raw.find(b"x.tap") + len("x.tap")  # the local header's name ends where the stream starts
    (folder / "inflate.zip").write_bytes(raw[:start] + bytes([0xFF]) * 40 + raw[start + 40 :])
    raw = write(folder / "short.zip", [("x.tap", None, S)])
    (folder / "short.zip").write_bytes(patch_sizes(raw, "x.tap", 5000))


if __name__ == "__main__":
    main()
