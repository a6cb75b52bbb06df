// dravik-sfx build --method: LZMA entries (method 14) as the ZIP
// application note lays them out, read by Python's zipfile and 7-Zip; the
// same bytes for any thread count; what is stored; LZMA entries of a
// wrapped archive kept as they are or re-encoded; and the stub each build
// carries (the one with the LZMA decoder only when an entry is LZMA).
#include "builder/lzma_encoder.h"
#include "builder/zip_reencode.h"
#include "builder_fixture.h"
#include "stub_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr int kExitUsage = 64;

// One line per entry, from its local header, as Python reads the file:
// "name|method|flags|version needed|size|first 9 data bytes in hex|SHA-1
// of the data as stored".
const char kLocalEntries[] =
    "import hashlib, struct, sys, zipfile\n"
    "f = open(sys.argv[1], 'rb').read()\n"
    "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
    "    h = i.header_offset\n"
    "    version, flags, method = struct.unpack('<HHH', f[h + 4:h + 10])\n"
    "    n, e = struct.unpack('<HH', f[h + 26:h + 30])\n"
    "    data = f[h + 30 + n + e:h + 30 + n + e + i.compress_size]\n"
    "    print(i.filename, method, flags, version, i.file_size, data[:9].hex(), hashlib.sha1(data).hexdigest(), sep='|')\n";

struct LocalEntry {
  int method = -1, flags = -1, version = -1;
  uint64_t size = 0;
  std::string head, digest;
};

std::map<std::string, LocalEntry> LocalEntries(const std::string& file) {
  CommandResult r = RunShell("python3 -c " + ShellQuote(kLocalEntries) + " " + ShellQuote(file));
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, LocalEntry> entries;
  for (size_t at = 0; at < r.out.size();) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at), fields[7];
    for (int i = 0, from = 0; i < 7; i++) {
      size_t bar = line.find('|', from);
      fields[i] = line.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      from = bar == std::string::npos ? static_cast<int>(line.size()) : static_cast<int>(bar) + 1;
    }
    entries[fields[0]] = {std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]),
                          std::stoull(fields[4]), fields[5], fields[6]};
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  return entries;
}

// The 9 bytes an LZMA entry of `size` bytes starts with, as the builder
// writes them: liblzma's version 5.4, properties size 5, lc 3 lp 0 pb 2
// (0x5D), and the dictionary sized to the entry, 4 KiB to 64 MiB.
std::string LzmaHead(uint64_t size) {
  uint64_t dictionary = std::min<uint64_t>(std::max<uint64_t>(size, 4096), 64u << 20);
  char hex[32];
  snprintf(hex, sizeof hex, "050405005d%02x%02x%02x%02x", static_cast<unsigned>(dictionary & 0xFF),
           static_cast<unsigned>(dictionary >> 8 & 0xFF), static_cast<unsigned>(dictionary >> 16 & 0xFF),
           static_cast<unsigned>(dictionary >> 24));
  return hex;
}

// Files of every kind an LZMA build meets: text LZMA shrinks better than
// deflate (words repeated from afar, beyond deflate's 32 KiB window; a few
// sizes, so that dictionaries differ), a small file, random bytes nothing
// shrinks, an empty file, a folder.
void MakeLzmaTree(const std::string& root) {
  CommandResult made = RunShell("python3 -c " + ShellQuote(
      "import os, random, sys\n"
      "r = random.Random(7)\n"
      "words = [''.join(r.choice('abcdefghij') for _ in range(r.randrange(2, 9))) for _ in range(300)]\n"
      "def text(n): return ' '.join(r.choice(words) for _ in range(n)).encode()\n"
      "os.makedirs(os.path.join(sys.argv[1], 'docs'))\n"
      "mid = text(7000)\n"
      "for name, data in [('big.txt', text(120000)), ('docs/mid.txt', mid * 2), ('docs/tiny.txt', b'hello hello\\n'),\n"
      "                   ('random.bin', r.randbytes(70000)), ('empty.dat', b''), ('runs.bin', b'\\0' * 5000000)]:\n"
      "    open(os.path.join(sys.argv[1], name), 'wb').write(data)\n") + " " + ShellQuote(root));
  ASSERT_EQ(made.status, 0) << made.err;
}

class LzmaBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    work = MakeTempFolder();
    source = work + "/src";
    MakeLzmaTree(source);
    output = work + "/out.exe";
  }
  CommandResult Build(std::vector<std::string> args, const std::string& out = "") {
    args.insert(args.begin(), {"build", "-q", "-o", out.empty() ? output : out});
    return RunSfx(args);
  }
  std::string work, source, output;
};

// The LZMA entries as the application note lays them out: version needed
// 6.3, flag bit 1 clear (no end marker: the size ends the stream), the
// properties header with the dictionary sized to the entry; random bytes
// and the empty file stored. Python's zipfile and 7-Zip read every entry
// back (CRC-32 checked), as a PE and forced to read it as a ZIP.
TEST_F(LzmaBuild, EntriesAreApplicationNoteLzmaThatReadersAccept) {
  std::string sevenZip = RequireTool("7z");
  ASSERT_EQ(Build({"--method", "lzma", "-C", source, "."}).status, 0);
  std::map<std::string, LocalEntry> entries = LocalEntries(output);
  for (const char* name : {"big.txt", "docs/mid.txt", "runs.bin"}) {
    SCOPED_TRACE(name);
    const LocalEntry& e = entries[name];
    EXPECT_EQ(e.method, 14);
    EXPECT_EQ(e.version, 63);
    EXPECT_EQ(e.flags & 0x7, 0);
    EXPECT_EQ(e.head, LzmaHead(e.size));
  }
  for (const char* name : {"random.bin", "empty.dat", "docs/"}) EXPECT_EQ(entries[name].method, 0) << name;
  CommandResult zipfile = RunShell("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                   "sys.exit(z.testzip() or (len(z.infolist()) != 7))' " + ShellQuote(output));
  EXPECT_EQ(zipfile.status, 0) << zipfile.out << zipfile.err;
  for (const char* type : {"", "-tzip "}) {
    CommandResult seven = RunShell(sevenZip + " t " + type + ShellQuote(output));
    EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
    EXPECT_EQ(seven.out.find("WARNING"), std::string::npos) << type << seven.out;
  }
  // Each file comes out as it went in.
  std::string unpacked = work + "/unpacked";
  ASSERT_EQ(RunShell(sevenZip + " x -tzip -o" + ShellQuote(unpacked) + " " + ShellQuote(output) + " >/dev/null").status, 0);
  CommandResult compared = RunShell("diff -r " + ShellQuote(source) + " " + ShellQuote(unpacked));
  EXPECT_EQ(compared.status, 0) << compared.out;
}

// Each entry is encoded on its own, so any number of threads gives the same
// bytes; also on a tree of many files of mixed sizes.
TEST_F(LzmaBuild, ThreadCountsGiveTheSameBytes) {
  CommandResult made = RunShell("python3 -c " + ShellQuote(
      "import os, random, sys\n"
      "r = random.Random(11)\n"
      "for i in range(24):\n"
      "    size = r.choice([0, 1, 100, 4000, 65536, 300000])\n"
      "    data = r.randbytes(size) if i % 3 == 0 else bytes(r.randrange(6) for _ in range(size))\n"
      "    open(os.path.join(sys.argv[1], 'f%02d' % i), 'wb').write(data)\n") + " " + ShellQuote(source));
  ASSERT_EQ(made.status, 0) << made.err;
  std::vector<uint8_t> first;
  for (const char* threads : {"1", "4", "2"}) {
    ASSERT_EQ(Build({"--method", "lzma", "-j", threads, "-C", source, "."}).status, 0) << threads;
    if (first.empty()) first = ReadFile(output);
    else EXPECT_TRUE(first == ReadFile(output)) << "-j " << threads;
  }
}

// What each method and level makes of the tree's files; a method the
// builder does not know is a usage error.
TEST_F(LzmaBuild, MethodsAndLevels) {
  struct Case {
    std::vector<std::string> options;
    int bigTxt, tinyTxt, randomBin;  // the methods of three entries
  } cases[] = {
      {{}, 8, 0, 0},
      {{"--method", "deflate"}, 8, 0, 0},
      {{"--method", "store"}, 0, 0, 0},
      {{"--method", "lzma", "--level", "0"}, 0, 0, 0},  // level 0 stores, whatever the method
      {{"--level", "0", "--method", "lzma"}, 0, 0, 0},
      {{"--method", "lzma"}, 14, 0, 0},
      {{"--method", "lzma", "--level", "6"}, 14, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-C", source, "."});
    std::string shown;
    for (const std::string& option : c.options) shown += option + " ";
    SCOPED_TRACE(shown);
    CommandResult built = Build(args);
    ASSERT_EQ(built.status, 0) << built.err;
    std::map<std::string, LocalEntry> entries = LocalEntries(output);
    EXPECT_EQ(entries["big.txt"].method, c.bigTxt);
    EXPECT_EQ(entries["docs/tiny.txt"].method, c.tinyTxt);
    EXPECT_EQ(entries["random.bin"].method, c.randomBin);
  }
  for (const char* wrong : {"LZMA", "bzip2", ""}) {
    CommandResult refused = Build({"--method", wrong, "-C", source, "."});
    EXPECT_EQ(refused.status, kExitUsage) << wrong;
    EXPECT_NE(refused.err.find("--method takes deflate, lzma or store"), std::string::npos) << refused.err;
  }
}

// With LZMA each entry takes the smaller of LZMA and deflate: no entry of
// an LZMA build is larger than the same entry of a deflate build.
TEST_F(LzmaBuild, NoEntryLargerThanDeflateMakesIt) {
  std::string deflated = work + "/deflated.exe";
  ASSERT_EQ(Build({"--method", "lzma", "-C", source, "."}).status, 0);
  ASSERT_EQ(Build({"-C", source, "."}, deflated).status, 0);
  CommandResult sizes = RunShell("python3 -c " + ShellQuote(
      "import sys, zipfile\n"
      "a, b = ({i.filename: i.compress_size for i in zipfile.ZipFile(f).infolist()} for f in sys.argv[1:])\n"
      "print(' '.join(n for n in a if a[n] > b[n]))\n") + " " + ShellQuote(output) + " " + ShellQuote(deflated));
  EXPECT_EQ(sizes.out, "\n") << sizes.err;
}

// An LZMA build of files LZMA cannot shrink is the very bytes of a stored
// build. Both architectures.
TEST_F(LzmaBuild, NothingToShrinkIsAStoredBuild) {
  std::string randomOnly = work + "/random";
  ASSERT_EQ(RunShell("mkdir " + ShellQuote(randomOnly) + " && cp " + ShellQuote(source + "/random.bin") + " " +
                     ShellQuote(source + "/empty.dat") + " " + ShellQuote(randomOnly)).status, 0);
  for (const char* arch : kStubArches) {
    std::string stored = work + "/stored.exe";
    ASSERT_EQ(Build({"--arch", arch, "--info", "x", "--method", "store", "-C", randomOnly, "."}, stored).status, 0);
    ASSERT_EQ(Build({"--arch", arch, "--info", "x", "--method", "lzma", "-C", randomOnly, "."}).status, 0);
    EXPECT_TRUE(ReadFile(stored) == ReadFile(output)) << arch;
  }
}

// A wrapped archive's LZMA entries are kept byte for byte when the stub
// reads them (from Python's zipfile and 7-Zip, both of which end the stream
// with an end marker, flag bit 1); one whose dictionary is larger than the
// stub takes (128 MiB) is re-encoded, and `info` says so.
TEST_F(LzmaBuild, WrappedLzmaEntriesKeptWhenTheStubReadsThem) {
  std::string sevenZip = RequireTool("7z");
  struct Case {
    const char* what;
    const char* make;  // a shell line run in the source folder; ARCHIVE stands for the archive
    bool kept;
  } cases[] = {
      {"zipfile", "python3 -c \"import os, sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA)\n"
                  "for d, _, fs in sorted(os.walk('.')):\n"
                  "    [z.write(os.path.join(d, f)) for f in sorted(fs)]\n"
                  "z.close()\" ARCHIVE", true},
      {"7z", "7z a -tzip -mm=LZMA -bd ARCHIVE . >/dev/null", true},
      // A dictionary of 128 MiB on entries of less than 64 MiB: the window
      // is the entry's size.
      {"7z, 128 MiB dictionary", "7z a -tzip -mm=LZMA -bd ARCHIVE . >/dev/null && DICTIONARY", true},
      {"zipfile, 128 MiB dictionary", "python3 -c \"import os, sys, zipfile\n"
                                      "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA)\n"
                                      "for d, _, fs in sorted(os.walk('.')):\n"
                                      "    [z.write(os.path.join(d, f)) for f in sorted(fs)]\n"
                                      "z.close()\" ARCHIVE && DICTIONARY", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = work + "/in.zip", line = c.make;
    RunShell("rm -f " + ShellQuote(archive));
    // DICTIONARY: every LZMA entry's dictionary set to 128 MiB in its
    // properties (a larger dictionary decodes the same stream).
    const std::string dictionary =
        "python3 -c \"import struct, sys, zipfile\n"
        "p = sys.argv[1]; b = bytearray(open(p, 'rb').read())\n"
        "for i in zipfile.ZipFile(p).infolist():\n"
        "    h = i.header_offset; n, e = struct.unpack('<HH', b[h + 26:h + 30])\n"
        "    if i.compress_type == 14: b[h + 30 + n + e + 5:h + 30 + n + e + 9] = (128 << 20).to_bytes(4, 'little')\n"
        "open(p, 'wb').write(b)\" ARCHIVE";
    for (size_t at; (at = line.find("DICTIONARY")) != std::string::npos;) line.replace(at, 10, dictionary);
    for (size_t at; (at = line.find("ARCHIVE")) != std::string::npos;) line.replace(at, 7, ShellQuote(archive));
    CommandResult made = RunShell("cd " + ShellQuote(source) + " && " + line);
    ASSERT_EQ(made.status, 0) << made.err;
    std::map<std::string, LocalEntry> in = LocalEntries(archive);
    CommandResult built = Build({"--zip", archive});
    ASSERT_EQ(built.status, 0) << built.err;
    std::map<std::string, LocalEntry> out = LocalEntries(output);
    int lzmaEntries = 0;
    for (const auto& [name, entry] : in) {
      if (entry.method != 14) continue;
      lzmaEntries++;
      SCOPED_TRACE(name);
      if (c.kept) {
        EXPECT_EQ(out[name].method, 14);
        EXPECT_EQ(out[name].digest, entry.digest);
        EXPECT_EQ(out[name].flags & 0x2, entry.flags & 0x2);  // the end marker's flag kept
      } else {
        EXPECT_TRUE(out[name].method == 8 || out[name].method == 0) << out[name].method;
      }
    }
    EXPECT_GT(lzmaEntries, 0);
    CommandResult info = RunSfx({"info", "--entries", output});
    EXPECT_EQ(info.out.find("(re-encoded from LZMA (method 14))") != std::string::npos, !c.kept) << info.out;
    EXPECT_EQ(info.out.find("  LZMA ") != std::string::npos, c.kept) << info.out;
    CommandResult seven = RunShell(sevenZip + " t -tzip " + ShellQuote(output));
    EXPECT_EQ(seven.status, 0) << seven.out;
  }
}

// The self-extractor's own engine reads an LZMA build back: `test` passes
// and `extract` gives the files as they were.
TEST_F(LzmaBuild, TheEngineTestsAndExtractsIt) {
  ASSERT_EQ(Build({"--method", "lzma", "-C", source, "."}).status, 0);
  CommandResult tested = RunSfx({"test", output});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  std::string unpacked = work + "/unpacked";
  CommandResult extracted = RunSfx({"extract", "-d", unpacked, output});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  CommandResult compared = RunShell("diff -r " + ShellQuote(source) + " " + ShellQuote(unpacked));
  EXPECT_EQ(compared.status, 0) << compared.out;
}

// The encoder fed in pieces (files too large to hold whole) makes the same
// bytes as the whole-buffer one, header included, and liblzma's decoder
// gives the data back from them, the stream ending at the entry's size (no
// end marker); on data of several sizes, dictionaries and piece sizes.
TEST(LzmaEncoder, PiecesMakeTheSameEntryAsTheWholeData) {
  struct Case {
    size_t size, piece;
  } cases[] = {{2000, 1}, {5000, 4096}, {300000, 65536}, {300000, 1 << 20}, {2500000, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece));
    std::vector<uint8_t> data(c.size);
    uint32_t noise = 12345;
    for (size_t i = 0; i < c.size; i++) {
      noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
      data[i] = static_cast<uint8_t>(i % 1000 < 600 ? "entries and pieces "[i % 19] : noise % 7);
    }
    std::vector<uint8_t> whole, pieces;
    ASSERT_TRUE(LzmaEncodeEntry(data.data(), data.size(), data.size(), &whole));
    LzmaPieceEncoder encoder(c.size, [&](const uint8_t* bytes, size_t count) {
      pieces.insert(pieces.end(), bytes, bytes + count);
      return true;
    });
    for (size_t at = 0; at < c.size; at += c.piece)
      ASSERT_TRUE(encoder.Feed(data.data() + at, std::min(c.piece, c.size - at)));
    ASSERT_TRUE(encoder.Finish());
    EXPECT_TRUE(pieces == whole) << pieces.size() << " against " << whole.size();
    ASSERT_GE(whole.size(), kLzmaEntryHeaderSize);
    EXPECT_TRUE(StubReadsLzmaHeader(whole.data(), whole.size(), c.size));
    std::vector<uint8_t> decoded;
    std::string error;
    EXPECT_TRUE(DecodeEntryData(kMethodLzma, 0, whole.data(), whole.size(), c.size, &decoded, &error)) << error;
    EXPECT_TRUE(decoded == data);
  }
}

// The LZMA properties the stub reads, and those it does not: the window it
// needs is the dictionary, or the entry's size when that is less.
TEST(LzmaEncoder, StubReadsHeadersWithinItsTables) {
  constexpr uint64_t kLarge = 1ull << 30, kMiB = 1 << 20;
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    uint64_t size;
    bool read;
  } cases[] = {
      {"the builder's own", {5, 4, 5, 0, 0x5D, 0, 0, 0, 4}, kLarge, true},
      {"zipfile's, 8 MiB", {9, 20, 5, 0, 0x5D, 0, 0, 0x80, 0}, kLarge, true},
      {"lc 4, lp 0, pb 4", {9, 20, 5, 0, (4 * 5 + 0) * 9 + 4, 0, 0x10, 0, 0}, kLarge, true},
      {"lc 0, lp 4, pb 0", {9, 20, 5, 0, 4 * 9, 0, 0x10, 0, 0}, kLarge, true},
      {"64 MiB", {9, 20, 5, 0, 0x5D, 0, 0, 0, 4}, kLarge, true},
      {"64 MiB and a byte", {9, 20, 5, 0, 0x5D, 1, 0, 0, 4}, kLarge, false},
      {"112 MiB (7-Zip's -mx=9 on large input), an entry of 1 MiB", {9, 20, 5, 0, 0x5D, 0, 0, 0, 7}, kMiB, true},
      {"112 MiB, an entry of exactly 64 MiB", {9, 20, 5, 0, 0x5D, 0, 0, 0, 7}, 64 * kMiB, true},
      {"112 MiB, an entry of 64 MiB and a byte", {9, 20, 5, 0, 0x5D, 0, 0, 0, 7}, 64 * kMiB + 1, false},
      {"4 GiB - 1, an empty entry", {9, 20, 5, 0, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF}, 0, true},
      {"lc 4, lp 1", {9, 20, 5, 0, (2 * 5 + 1) * 9 + 4, 0, 0x10, 0, 0}, kLarge, false},
      {"lc 8", {9, 20, 5, 0, 2 * 45 + 8, 0, 0x10, 0, 0}, kLarge, false},
      {"a properties byte over 224", {9, 20, 5, 0, 225, 0, 0x10, 0, 0}, kLarge, false},
      {"properties size 6", {9, 20, 6, 0, 0x5D, 0, 0x10, 0, 0}, kLarge, false},
      {"cut short", {9, 20, 5, 0, 0x5D, 0, 0x10, 0}, kLarge, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StubReadsLzmaHeader(c.header.data(), c.header.size(), c.size), c.read) << c.what;
}

}  // namespace
