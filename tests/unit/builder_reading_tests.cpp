// The host's reading at size: archives read in pieces with their data left
// in the file (ZIP64 records from Python's zipfile, 7z and hand-made sparse
// archives of several GiB), the two self-extractor layouts (the archive
// inside the payload section with the padding counted as its comment, and
// the archive after the image), a volume set read as one stream, and
// `info` and `test` of a large self-extractor within a small memory bound.
#include "builder/archive_walk.h"
#include "builder/volume_set.h"
#include "builder/zip_reader.h"
#include "builder_fixture.h"
#include "stub_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

constexpr int kExitFailure = 2;

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void RunPython(const std::string& script, const std::vector<std::string>& args) {
  std::string line = "python3 -c " + ShellQuote(script);
  for (const std::string& arg : args) line += " " + ShellQuote(arg);
  CommandResult made = RunShell(line);
  ASSERT_EQ(made.status, 0) << made.err;
}

SharedBytes Open(const std::string& path) {
  std::string why;
  SharedBytes bytes = OpenFileBytes(path, &why);
  EXPECT_TRUE(bytes) << path << ": " << why;
  return bytes;
}

// Stored entries of zeros whose data are holes, with ZIP64 sizes, offsets
// and end records, after `prefix` bytes (a self-extractor's image).
const char* const kSparseZip64 =
    "import struct, sys\n"
    "def sparse(path, sizes, prefix):\n"
    "    directory, at = b'', prefix\n"
    "    with open(path, 'wb') as f:\n"
    "        f.write(b'MZ' + bytes(prefix - 2))\n"
    "        for n, size in enumerate(sizes):\n"
    "            name = b'big%d.bin' % n\n"
    "            local = struct.pack('<IHHHHHIIIHH', 0x04034B50, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF, 0xFFFFFFFF, len(name), 20)\n"
    "            f.seek(at); f.write(local + name + struct.pack('<HHQQ', 1, 16, size, size))\n"
    "            directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 45, 45, 0, 0, 0, 0x21, 0, 0xFFFFFFFF,\n"
    "                                     0xFFFFFFFF, len(name), 28, 0, 0, 0, 0, 0xFFFFFFFF)\n"
    "            directory += name + struct.pack('<HHQQQ', 1, 24, size, size, at)\n"
    "            at += len(local) + len(name) + 20 + size\n"
    "        end64 = struct.pack('<IQHHIIQQQQ', 0x06064B50, 44, 45, 45, 0, 0, len(sizes), len(sizes), len(directory), at)\n"
    "        locator = struct.pack('<IIQI', 0x07064B50, 0, at + len(directory), 1)\n"
    "        end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)\n"
    "        f.seek(at); f.write(directory + end64 + locator + end)\n"
    "sparse(sys.argv[1], [5 << 30, 3 << 30], int(sys.argv[2]))\n";

// Sizes and offsets past 4 GiB come from the ZIP64 extra fields and end
// records, in the central directory and in the walk of the local records,
// with nothing read of the data and nothing held of it.
TEST(Reading, Zip64ValuesPastFourGiB) {
  std::string work = MakeTempFolder(), archive = work + "/big.zip";
  RunPython(kSparseZip64, {archive, "4096"});
  ZipArchive read;
  std::string error;
  ASSERT_TRUE(ReadZip(Open(archive), &read, &error)) << error;
  ASSERT_EQ(read.entries.size(), 2u);
  const uint64_t second = 4096 + 30 + 8 + 20 + (uint64_t{5} << 30);
  struct Expected {
    const char* name;
    uint64_t size, localAt;
  } expected[] = {{"big0.bin", uint64_t{5} << 30, 4096}, {"big1.bin", uint64_t{3} << 30, second}};
  for (size_t i = 0; i < 2; i++) {
    SCOPED_TRACE(expected[i].name);
    const ZipEntry& e = read.entries[i];
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.uncompressedSize, expected[i].size);
    EXPECT_EQ(StoredSize(e), expected[i].size);
    EXPECT_EQ(e.localAt, expected[i].localAt);
    EXPECT_TRUE(e.data.empty());
    EXPECT_EQ(e.stored.at, expected[i].localAt + 30 + 8 + 20);
  }
  std::string difference;
  EXPECT_TRUE(CompareWalkWithDirectory(Open(archive), {}, 4096, &difference)) << difference;
}

// Writers that do not know an entry's size before they write it put a ZIP64
// extra field in its local header, both sizes there and 0xFFFFFFFF in the
// header's fields: Python's zipfile with force_zip64, and 7z reading from
// standard input (whose central directory is classic). The walk takes the
// sizes from that field and agrees with the central directory; the data
// decodes from the file.
TEST(Reading, Zip64LocalExtraFieldsFromPythonAnd7z) {
  RequireTool("7z");
  std::string work = MakeTempFolder();
  struct Producer {
    const char* name;
    std::string commandLine;  // ARCHIVE stands for the archive's path
    size_t entries;
  } producers[] = {
      {"zipfile force_zip64",
       "python3 -c " + ShellQuote("import sys, zipfile\n"
                                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                  "    for name, method in (('stored.txt', 0), ('deflated.txt', 8)):\n"
                                  "        info = zipfile.ZipInfo(name)\n"
                                  "        info.compress_type = method\n"
                                  "        with z.open(info, 'w', force_zip64=True) as f:\n"
                                  "            f.write(b'hello ZIP64 ' * 1000)\n") +
           " ARCHIVE",
       2},
      {"7z from standard input", "python3 -c \"print('hello ZIP64 ' * 1000, end='')\" | 7z a -tzip -sideflated.txt -bd -bso0 ARCHIVE", 1},
  };
  for (const Producer& producer : producers) {
    SCOPED_TRACE(producer.name);
    std::string archive = work + "/" + std::to_string(&producer - producers) + ".zip";
    std::string line = producer.commandLine;
    line.replace(line.find("ARCHIVE"), 7, ShellQuote(archive));
    CommandResult made = RunShell(line);
    ASSERT_EQ(made.status, 0) << made.err;
    std::vector<uint8_t> bytes = ReadBytes(archive);
    ASSERT_EQ(Le32(bytes, 18), 0xFFFFFFFFu) << "no ZIP64 sizes in the first local header";
    ZipArchive read;
    std::string error, difference;
    ASSERT_TRUE(ReadZip(Open(archive), &read, &error)) << error;
    ASSERT_EQ(read.entries.size(), producer.entries);
    for (const ZipEntry& e : read.entries) EXPECT_EQ(e.uncompressedSize, 12000u) << e.name;
    EXPECT_EQ(read.entries.back().method, 8);
    EXPECT_LT(StoredSize(read.entries.back()), 1000u);
    EXPECT_TRUE(CheckEntryData(read, &error)) << error;
    EXPECT_TRUE(CompareWalkWithDirectory(Open(archive), {}, 0, &difference)) << difference;
  }
}

// A file of `prefix` bytes standing for the image, then a zipfile archive
// of one entry; with `padTo`, zeros up to that alignment counted as the end
// record's comment (the layout with the archive inside the payload section).
std::string ArchiveAfterPrefix(const std::string& path, int prefix, int padTo) {
  RunPython("import io, struct, sys, zipfile\n"
            "prefix, pad = int(sys.argv[2]), int(sys.argv[3])\n"
            "b = io.BytesIO(); b.write(b'MZ' + bytes(prefix - 2))\n"
            "with zipfile.ZipFile(b, 'a') as z: z.writestr('a.txt', b'text ' * 100)\n"
            "data = b.getvalue()\n"
            "if pad:\n"
            "    padding = -len(data) % pad\n"
            "    data = data[:-2] + struct.pack('<H', padding) + bytes(padding)\n"
            "open(sys.argv[1], 'wb').write(data)\n",
            {path, std::to_string(prefix), std::to_string(padTo)});
  return path;
}

// Both layouts read the same; a file cut inside the zeros its end record
// counts as its comment still shows that record, and is refused as cut short.
TEST(Reading, BothLayoutsAndACutInsideThePadding) {
  std::string work = MakeTempFolder(), difference;
  struct Case {
    const char* layout;
    int padTo;
    size_t cut;
    bool passes;
  } cases[] = {
      {"archive after the image", 0, 0, true},
      {"archive in the section, padding as its comment", 4096, 0, true},
      {"cut inside the padding", 4096, 10, false},
      {"cut one byte short", 4096, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    std::string path = ArchiveAfterPrefix(work + "/sfx.exe", 1024, c.padTo);
    std::vector<uint8_t> bytes = ReadBytes(path);
    if (c.padTo) {
      ASSERT_EQ(bytes.size() % c.padTo, 0u);
    }
    bytes.resize(bytes.size() - c.cut);
    WriteFile(path, bytes);
    EXPECT_EQ(CompareWalkWithDirectory(Open(path), {}, 1024, &difference), c.passes) << difference;
    if (!c.passes) {
      EXPECT_NE(difference.find("cut short"), std::string::npos) << difference;
    }
  }
}

// A self-extractor whose end record counts bytes after it as its comment
// (as files laid out with padding after the archive do) tests good whole,
// and fails `test` and `info` with exit code 2 once cut inside them.
TEST(Reading, SelfExtractorCutInsideItsEndCommentFailsTest) {
  std::string work = MakeTempFolder(), tree = work + "/tree", exe = work + "/out.exe";
  MakeSourceTree(tree);
  ASSERT_EQ(RunSfx({"build", "-q", "-o", exe, "-C", tree, "."}).status, 0);
  std::vector<uint8_t> bytes = ReadBytes(exe);
  size_t end = bytes.size() - 22;
  ASSERT_EQ(Le32(bytes, end), 0x06054B50u);
  const uint16_t kPadding = 8;
  bytes[end + 20] = kPadding;
  bytes.resize(bytes.size() + kPadding, 0);
  WriteFile(exe, bytes);
  CommandResult whole = RunSfx({"test", exe});
  EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
  bytes.resize(bytes.size() - 1);
  WriteFile(exe, bytes);
  CommandResult tested = RunSfx({"test", exe});
  EXPECT_EQ(tested.status, kExitFailure) << tested.out << tested.err;
  EXPECT_NE(tested.err.find("runs 1 byte past the end of the file: it is cut short"), std::string::npos)
      << tested.err;
  EXPECT_EQ(RunSfx({"info", exe}).status, kExitFailure);
}

// A split archive read as one stream, its first file in the program's
// place: the records' disk numbers and offsets from the start of their own
// file are placed in the stream; a missing file or one of the wrong size is
// named.
TEST(Reading, VolumeSetAsOneStream) {
  RequireTool("zip");
  std::string work = MakeTempFolder();
  RunPython("import os, sys\n"
            "os.makedirs(sys.argv[1] + '/tree')\n"
            "for i in range(3): open(sys.argv[1] + '/tree/r%d.bin' % i, 'wb').write(os.urandom(50000))\n",
            {work});
  ASSERT_EQ(RunShell("cd " + ShellQuote(work + "/tree") + " && zip -q -s 64k -r ../set.zip .").status, 0);
  ASSERT_EQ(rename((work + "/set.z01").c_str(), (work + "/set.exe").c_str()), 0);
  std::string program = work + "/set.exe";
  VolumeSetFacts facts{0, 65536, 0};
  while (access(VolumePath(program, facts.lastVolume + 2, 1000).c_str(), F_OK) == 0) facts.lastVolume++;
  facts.lastVolume += 2;  // the program and the .zip
  ASSERT_GE(facts.lastVolume, 3u);
  facts.lastVolumeSize = ReadBytes(work + "/set.zip").size();
  EXPECT_EQ(VolumePath(program, 2, facts.lastVolume), work + "/set.z02");
  EXPECT_EQ(VolumePath(program, facts.lastVolume, facts.lastVolume), work + "/set.zip");

  SfxArchiveBytes set;
  std::string error;
  ASSERT_TRUE(OpenSfxArchiveBytes(program, facts, &set, &error)) << error;
  EXPECT_EQ(set.volumeStarts.size(), facts.lastVolume);
  ZipArchive read;
  ASSERT_TRUE(ReadZip(set.bytes, set.volumeStarts, &read, &error)) << error;
  EXPECT_EQ(read.entries.size(), 3u);
  EXPECT_TRUE(CheckEntryData(read, &error)) << error;
  std::string difference;
  EXPECT_TRUE(CompareWalkWithDirectory(set.bytes, set.volumeStarts, 0, &difference)) << difference;
  // Read as a single file, the set is refused as split.
  EXPECT_FALSE(ReadZip(Open(work + "/set.zip"), &read, &error));

  std::string second = work + "/set.z02";
  std::vector<uint8_t> kept = ReadBytes(second);
  struct Damage {
    const char* what;
    std::vector<uint8_t> bytes;  // empty: the file is removed
    const char* says;
  } damages[] = {
      {"missing", {}, "cannot find "},
      {"one byte short", std::vector<uint8_t>(kept.begin(), kept.end() - 1), " is not the part of this self-extractor"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    unlink(second.c_str());
    if (!d.bytes.empty()) WriteFile(second, d.bytes);
    EXPECT_FALSE(OpenSfxArchiveBytes(program, facts, &set, &error));
    EXPECT_NE(error.find(d.says), std::string::npos) << error;
    EXPECT_NE(error.find(second), std::string::npos) << error;
  }
  WriteFile(second, kept);
}

// A volume set cut as the builder cuts one: the program's bytes (its image,
// then the split marker and the records) and the rest at exact VolumeSize
// boundaries, which fall inside headers and data alike; disk numbers are
// 0-based, local offsets count from the start of their own file (the
// program's from its first byte), the end record names the last disk.
const char* const kContractVolumeSet =
    "import os, struct, sys, zlib\n"
    "folder, prefix, volume = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
    "stream = bytearray(b'MZ' + bytes(prefix - 2) + struct.pack('<I', 0x08074B50))\n"
    "place = lambda at: (at // volume, at % volume)\n"
    "directory = b''\n"
    "for n in range(5):\n"
    "    name, data = b'dir/file%d.bin' % n, os.urandom(300 + 211 * n)\n"
    "    disk, offset = place(len(stream))\n"
    "    crc = zlib.crc32(data)\n"
    "    stream += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(name), 0) + name + data\n"
    "    directory += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, 0, 0, 0, 0x21, crc, len(data), len(data),\n"
    "                             len(name), 0, 0, disk, 0, 0, offset) + name\n"
    "disk, offset = place(len(stream))\n"
    "stream += directory\n"
    "last = len(stream) // volume\n"
    "stream += struct.pack('<IHHHHIIH', 0x06054B50, last, disk, 5, 5, len(directory), offset, 0)\n"
    "last = (len(stream) - 1) // volume\n"
    "struct.pack_into('<H', stream, len(stream) - 22 + 4, last)\n"
    "parts = [stream[i:i + volume] for i in range(0, len(stream), volume)]\n"
    "names = ['set.exe'] + ['set.z%02d' % n for n in range(2, len(parts))] + ['set.zip']\n"
    "for part, name in zip(parts, names): open(os.path.join(folder, name), 'wb').write(part)\n"
    "print(len(parts), len(parts[-1]))\n";

TEST(Reading, VolumeSetCutAnywhere) {
  std::string work = MakeTempFolder(), program = work + "/set.exe";
  constexpr unsigned kPrefix = 1024, kVolume = 700;  // 700: boundaries inside headers and data
  CommandResult made = RunShell("python3 -c " + ShellQuote(kContractVolumeSet) + " " + ShellQuote(work) + " " +
                                std::to_string(kPrefix) + " " + std::to_string(kVolume));
  ASSERT_EQ(made.status, 0) << made.err;
  unsigned files = 0;
  unsigned long long lastSize = 0;
  ASSERT_EQ(sscanf(made.out.c_str(), "%u %llu", &files, &lastSize), 2);
  VolumeSetFacts facts{files, kVolume, lastSize};
  ASSERT_GT(facts.lastVolume, 5u);
  SfxArchiveBytes set;
  std::string error, difference;
  ASSERT_TRUE(OpenSfxArchiveBytes(program, facts, &set, &error)) << error;
  ZipArchive read;
  ASSERT_TRUE(ReadZip(set.bytes, set.volumeStarts, &read, &error)) << error;
  ASSERT_EQ(read.entries.size(), 5u);
  EXPECT_EQ(read.entries[0].localAt, kPrefix + 4);
  EXPECT_TRUE(CheckEntryData(read, &error)) << error;
  EXPECT_TRUE(CompareWalkWithDirectory(set.bytes, set.volumeStarts, kPrefix, &difference)) << difference;
}

// A self-extractor made a volume set by the contract's rules: its archive
// after the image re-laid with the split marker, local records copied,
// central headers given their disk and offset in it, the end record naming
// the last disk, and the whole cut at exact VolumeSize boundaries; its
// record gets the VolumeSet flag, the file count and the two sizes.
const char* const kSelfExtractorAsVolumeSet =
    "import struct, sys\n"
    "exe, volume = sys.argv[1], int(sys.argv[2])\n"
    "b = open(exe, 'rb').read()\n"
    "record = b.index(bytes([0x4B, 0x41, 0x56, 0x01, 0x73, 0x66, 0x78, 0x02]))\n"
    "archive_at = struct.unpack_from('<I', b, record + 12)[0]\n"
    "end = b.rindex(b'PK\\x05\\x06')\n"
    "count, dir_size, dir_at = struct.unpack_from('<HII', b, end + 10)\n"
    "stream = bytearray(b[:archive_at]) + struct.pack('<I', 0x08074B50)\n"
    "directory, at = b'', dir_at\n"
    "for _ in range(count):\n"
    "    n, e, c = struct.unpack_from('<HHH', b, at + 28)\n"
    "    header = bytearray(b[at:at + 46 + n + e + c]); at += len(header)\n"
    "    local = struct.unpack_from('<I', header, 42)[0]\n"
    "    flags, size = struct.unpack_from('<H', b, local + 6)[0], struct.unpack_from('<I', header, 20)[0]\n"
    "    ln, le = struct.unpack_from('<HH', b, local + 26)\n"
    "    length = 30 + ln + le + size + (16 if flags & 8 else 0)\n"
    "    struct.pack_into('<H', header, 34, len(stream) // volume)\n"
    "    struct.pack_into('<I', header, 42, len(stream) % volume)\n"
    "    stream += b[local:local + length]; directory += header\n"
    "disk, offset = len(stream) // volume, len(stream) % volume\n"
    "stream += directory + struct.pack('<IHHHHIIH', 0x06054B50, 0, disk, count, count, len(directory), offset, 0)\n"
    "struct.pack_into('<H', stream, len(stream) - 18, (len(stream) - 1) // volume)\n"
    "parts = [stream[i:i + volume] for i in range(0, len(stream), volume)]\n"
    "struct.pack_into('<I', parts[0], record + 28, struct.unpack_from('<I', parts[0], record + 28)[0] | 0x400000)\n"
    "struct.pack_into('<I', parts[0], record + 20, 0)\n"
    "struct.pack_into('<I', parts[0], record + 36, volume)\n"
    "struct.pack_into('<H', parts[0], record + 40, len(parts))\n"
    "struct.pack_into('<I', parts[0], record + 44, len(parts[-1]))\n"
    "stem = exe[:-4]\n"
    "names = [exe] + [stem + '.z%02d' % n for n in range(2, len(parts))] + [stem + '.zip']\n"
    "for part, name in zip(parts, names): open(name, 'wb').write(part)\n"
    "print(len(parts))\n";

TEST(Reading, InfoOfAVolumeSetNamesItsFiles) {
  std::string work = MakeTempFolder(), tree = work + "/tree", exe = work + "/set.exe";
  MakeSourceTree(tree);
  ASSERT_EQ(RunShell("head -c 150000 /dev/urandom > " + ShellQuote(tree + "/random.bin")).status, 0);
  ASSERT_EQ(RunSfx({"build", "-q", "--level", "0", "-o", exe, "-C", tree, "."}).status, 0);
  CommandResult cut = RunShell("python3 -c " + ShellQuote(kSelfExtractorAsVolumeSet) + " " + ShellQuote(exe) + " 65536");
  ASSERT_EQ(cut.status, 0) << cut.err;
  int files = atoi(cut.out.c_str());
  ASSERT_GE(files, 4);
  CommandResult info = RunSfx({"info", "--entries", exe});
  EXPECT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_NE(info.out.find("Volumes             " + std::to_string(files) +
                          " files: this program and set.z02 to set.zip beside it; 65536 bytes each"),
            std::string::npos)
      << info.out;
  EXPECT_NE(info.out.find("random.bin"), std::string::npos) << info.out;
  ASSERT_EQ(rename((work + "/set.z03").c_str(), (work + "/elsewhere").c_str()), 0);
  info = RunSfx({"info", exe});
  EXPECT_EQ(info.status, kExitFailure);
  EXPECT_NE(info.err.find("cannot find " + work + "/set.z03"), std::string::npos) << info.err;
}

// `info` and `test` of a self-extractor far larger than the memory they
// may use: the archive is read in pieces, never whole.
TEST(Reading, InfoAndTestOfALargeSelfExtractorStayWithinTheirMemory) {
  std::string work = MakeTempFolder(), tree = work + "/tree", exe = work + "/big.exe";
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(tree) + " && truncate -s 256M " + ShellQuote(tree + "/zeros.bin")).status, 0);
  ASSERT_EQ(RunSfx({"build", "-q", "--level", "0", "-o", exe, "-C", tree, "."}).status, 0);
  unlink((tree + "/zeros.bin").c_str());
  constexpr long kBoundKib = 64 << 10;
  for (const char* command : {"info", "test"}) {
    SCOPED_TRACE(command);
    long peakKib = 0;
    CommandResult run = RunSfxMeasured({command, exe}, &peakKib);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_GT(peakKib, 0);
    EXPECT_LT(peakKib, kBoundKib);
  }
}

}  // namespace
