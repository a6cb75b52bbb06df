#!/usr/bin/env python3
"""Writes the seed corpus of the LZMA decoder's fuzz target into lzma/: each
seed is the target's four parameter bytes (little-endian: bit 31 the
end-marker flag, the low 17 bits the uncompressed size) and an entry's
method-14 data (version 2 bytes, properties size 5 in 2 bytes, the 5
property bytes, the raw stream), made by liblzma through Python's lzma
module (raw LZMA1, which ends every stream with the end marker). The seeds
cover literal-only and match-heavy data, lc/lp/pb variety, an empty stream,
a window smaller than the data and more than one 64 KiB block.

Run from this folder: python3 make_lzma_corpus.py
"""
import lzma
import os
import random
import struct

TEXT = b"The decoder keeps the dictionary of recent output in its window.\n" * 12
rng = random.Random(1977)
NOISE = bytes(rng.randrange(256) for _ in range(600))
RUNS = b"a" * 300 + b"b" * 40 + bytes(range(64)) * 3
LONG = (TEXT + NOISE) * 90  # more than one 64 KiB block

# name, data, preset, lc, lp, pb, dictionary size
SEEDS = [
    ("text", TEXT, 6, 3, 0, 2, 1 << 16),
    ("noise", NOISE, 6, 3, 0, 2, 1 << 16),
    ("runs", RUNS, 9, 0, 2, 0, 1 << 12),
    ("lc4", TEXT[:300], 1, 4, 0, 4, 1 << 12),
    ("lp2", TEXT[:300] + NOISE[:100], 3, 1, 2, 1, 1 << 12),
    ("empty", b"", 6, 3, 0, 2, 1 << 12),
    ("one", b"x", 6, 3, 0, 2, 1 << 12),
    ("small_window", LONG[:20000], 9, 3, 0, 2, 1 << 12),
    ("long", LONG, 9, 3, 0, 2, 1 << 20),
]

os.makedirs("lzma", exist_ok=True)
for name, data, preset, lc, lp, pb, dictionary in SEEDS:
    options = {"id": lzma.FILTER_LZMA1, "preset": preset, "lc": lc, "lp": lp, "pb": pb, "dict_size": dictionary}
    stream = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[options])
    header = bytes([9, 20]) + struct.pack("<HB", 5, (pb * 5 + lp) * 9 + lc) + struct.pack("<I", dictionary)
    parameters = struct.pack("<I", 0x80000000 | len(data))
    with open(os.path.join("lzma", name + ".bin"), "wb") as f:
        f.write(parameters + header + stream)
