"""The theme of LZMA entries (ZIP method 14): a self-extractor built with
`--method lzma`, and archives of 7-Zip and Python's zipfile wrapped with
their LZMA entries kept, extracted byte for byte by the stub that carries
the LZMA decoder; a key during a long LZMA entry asks the abort question;
a damaged stream and a dictionary beyond the decoder's bound end with the
damaged-archive box."""
import lzma
import os
import random
import struct
import zipfile
import zlib

from wine_cases import *  # noqa: F401,F403 (the vocabulary of every theme)
from themes_dialog import ABORT_QUESTION, KEY_A
from themes_hostile import local_records, one_entry, wrapped_zip
from themes_writers import python_zipfile, shell, wrapped

METHOD_LZMA = 14
FLAG_END_MARKER = 0x2
LZMA_HEADER_SIZE = 9  # SDK version (2 bytes), properties size (2), properties (5)
LONG_ENTRY_SIZE = 96 << 20
LARGEST_WINDOW = 64 << 20  # the largest dictionary (or entry, when smaller) the stub decodes with


def lzma_entry_data(data, dictionary=1 << 20, preset=0):
    """An LZMA entry's data as the ZIP application note lays it out: the
    SDK version, the properties' size and properties (lc 3, lp 0, pb 2, the
    dictionary), then the raw stream, which liblzma ends with the end marker."""
    stream = lzma.compress(data, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": dictionary,
                                     "lc": 3, "lp": 0, "pb": 2}])
    properties = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", dictionary)
    return bytes([9, 20]) + struct.pack("<H", 5) + properties + stream


def one_lzma_entry(name, data):
    return one_entry(name, lzma_entry_data(data), zlib.crc32(data), len(data), METHOD_LZMA, FLAG_END_MARKER)


def words(size, seed=1):
    """Text-like bytes: random words from a small vocabulary, which LZMA
    compresses well but decodes symbol by symbol."""
    rng = random.Random(seed)
    vocabulary = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                  for _ in range(4000)]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(vocabulary) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def lzma_methods(exe):
    """The compression methods of the archive inside a self-extractor."""
    with zipfile.ZipFile(exe) as z:
        return {info.compress_type for info in z.infolist() if not info.is_dir() and info.file_size}


def built_lzma(name, *options):
    """NAME.exe built from the source tree with --method lzma: LZMA entries
    among them (a small file may come out deflated, where that is smaller)."""
    def build(w):
        exe = w.build(name, "--method", "lzma", *options)
        methods = lzma_methods(exe)
        expect(METHOD_LZMA in methods and methods <= {0, 8, METHOD_LZMA}, "%s: methods %s" % (exe, methods))
        return exe
    return build


def kept_lzma(name, make_archive):
    """NAME.exe wrapping another writer's LZMA archive, its entries kept."""
    def build(w):
        exe = wrapped(name, make_archive)(w)
        expect(lzma_methods(exe) == {METHOD_LZMA}, "%s: methods %s, LZMA not kept" % (exe, lzma_methods(exe)))
        return exe
    return build


def in_first_entry(offset, value):
    """A change to the first entry's LZMA data: the bytes at `offset` past
    the entry's data start set to `value`."""
    def change(data):
        at, length = local_records(data)[0]
        data[at + length + offset:at + length + offset + len(value)] = value
    return change


def theme_lzma():
    """LZMA entries extracted by the real stub, and its refusals."""
    def auto_into(folder):
        return lambda w: ["/auto", windows_path(os.path.join(w.folder, folder))]
    def extracted_into(folder):
        return lambda w: compare_trees(w.source, os.path.join(w.folder, folder))
    def unzip_into(folder, *rest):
        return lambda w: ["--type", str(FOLDER_ID), windows_path(os.path.join(w.folder, folder)),
                          "--click", "Unzip"] + list(rest)
    good_zip = wrapped_zip("good-zip", one_lzma_entry("text.txt", words(300000)))
    # An entry larger than the largest window, whose dictionary can be made so.
    large_zip = wrapped_zip("large-zip", one_lzma_entry("zeros.bin", bytes(LARGEST_WINDOW + 4096)))
    def changed(name, *changes, original=good_zip):
        return lambda w: w.changed(original(w), name, *changes)
    damaged = [MainDialog(), Box(ZIP_DAMAGED, icon="error", owner="yes")]
    too_large = struct.pack("<I", 128 << 20)
    def long_entry_cut_short(w):
        path = os.path.join(w.folder, "aborted", "long.txt")
        expect(not os.path.exists(path) or os.path.getsize(path) < LONG_ENTRY_SIZE,
               "%s was written whole: the abort came after the entry" % path)
    cases = [
        Case("build --method lzma: every file by bytes and date", built_lzma("built"), None, EXIT_NORMAL,
             actions=["--read"], args=auto_into("out-built"), after=extracted_into("out-built")),
        Case("7z -mm=LZMA -mx=9 wrapped, entries kept", kept_lzma("sevenzip", shell("7z a -tzip -bd -mm=LZMA -mx=9 {zip} .")),
             None, EXIT_NORMAL, actions=["--read"], args=auto_into("out-7z"), after=extracted_into("out-7z")),
        Case("zipfile ZIP_LZMA (end markers) wrapped, entries kept", kept_lzma("pyzip", python_zipfile(zipfile.ZIP_LZMA)),
             None, EXIT_NORMAL, actions=["--read"], args=auto_into("out-py"), after=extracted_into("out-py")),
        Case("a key during a long LZMA entry: the abort question, Yes ends the run",
             wrapped_zip("long-zip", one_lzma_entry("long.txt", words(LONG_ENTRY_SIZE))),
             [MainDialog(), Box(ABORT_QUESTION, icon="question", buttons=["Yes", "No"], owner="yes")],
             EXIT_DECLINED, actions=unzip_into("aborted", "--then-key", KEY_A, "--click", "Yes"),
             after=long_entry_cut_short),
        Case("the range coder's first byte not zero: the damaged-archive box",
             changed("firstbyte", in_first_entry(LZMA_HEADER_SIZE, b"\x01")), damaged, EXIT_ERROR_BOX,
             actions=unzip_into("firstbyte", "--click", "OK")),
        Case("a dictionary of 128 MiB for an entry of 64 MiB + 4 KiB: the damaged-archive box",
             changed("dictionary", in_first_entry(5, too_large), original=large_zip), damaged, EXIT_ERROR_BOX,
             actions=unzip_into("dictionary", "--click", "OK")),
        Case("a dictionary of 128 MiB for a small entry: decoded with a window of its size",
             changed("smallentry", in_first_entry(5, too_large)), None, EXIT_NORMAL, actions=["--read"],
             args=auto_into("out-small"),
             after=lambda w: expect(open(os.path.join(w.folder, "out-small", "text.txt"), "rb").read() == words(300000),
                                    "text.txt differs")),
        Case("properties size 6: the damaged-archive box",
             changed("propsize", in_first_entry(2, b"\x06")), damaged, EXIT_ERROR_BOX,
             actions=unzip_into("propsize", "--click", "OK")),
    ]
    return cases
