#!/usr/bin/env python3
"""Writes a ZIP archive holding one Zstandard entry (method 93) of SIZE
bytes, for measuring what `build --zip` costs to re-encode a large entry.

The data is a 4 KiB block of text repeated (the kind of entry a log or a
sparse image makes: Zstandard packs it tightly, and deflate too, so the
self-extractor built stays small and the measurement is the re-encoding's).
It is made and compressed as a stream through the `zstd` program, so that
neither this script nor the archive holds the entry whole.

    make_zstd_zip.py SIZE OUT.zip       SIZE in bytes, or with K, M, G
"""
import struct
import subprocess
import sys
import zlib


def parse_size(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1].upper()] if text[-1].upper() in units else int(text)


def block():
    lines = [b"%04d the builder decodes this entry in pieces and deflates it again\n" % n for n in range(64)]
    text = b"".join(lines)
    return (text * (4096 // len(text) + 1))[:4096]


def main():
    size, out = parse_size(sys.argv[1]), sys.argv[2]
    if size >= 1 << 32:
        sys.exit("the classic ZIP format holds entries under 4 GiB")
    piece = block() * 256  # 1 MiB
    crc = 0
    with open(out + ".zst", "wb") as packed:
        zstd = subprocess.Popen(["zstd", "-q", "-c", "-3"], stdin=subprocess.PIPE, stdout=packed)
        left = size
        while left:
            part = piece[: min(left, len(piece))]
            crc = zlib.crc32(part, crc)
            zstd.stdin.write(part)
            left -= len(part)
        zstd.stdin.close()
        if zstd.wait() != 0:
            sys.exit("zstd failed")
    data = open(out + ".zst", "rb").read()
    name = b"big.log"
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, 93, 0, 0x21, crc, len(data), size, len(name), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, 93, 0, 0x21, crc, len(data), size,
                          len(name), 0, 0, 0, 0, 0, 0)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name),
                      len(local) + len(name) + len(data), 0)
    with open(out, "wb") as f:
        f.write(local + name + data + central + name + end)
    import os
    os.remove(out + ".zst")


if __name__ == "__main__":
    main()
