// dravik-sfx build at size, in small versions: the ZIP64 records written
// where a size, count or disk does not fit the classic ones (and only
// there), an entry of 4 GiB and one byte read back by other readers, more
// than 65,535 entries, the --volume-size option and the volume sets it
// writes, tested by 7z as README says.
#include "builder/sfx_stream.h"
#include "builder/sfx_writer.h"
#include "builder/zip_writer.h"
#include "builder_fixture.h"
#include "stub_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kExitFailure = 2, kExitUsage = 64;
constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 1;

// Record fields, from the marker's first byte.
constexpr unsigned kEndRecordAt = 20, kTotalSizeAt = 24, kFlagsAt = 28, kTotalSizeHighAt = 32, kVolumeSizeAt = 36,
                   kLastVolumeAt = 40, kLastVolumeSizeAt = 44;
constexpr uint32_t kVolumeSetFlag = 0x400000;
#if defined(__SANITIZE_ADDRESS__)
constexpr long kStreamedBuildPeakKib = 192 * 1024;  // the sanitizer's shadow memory and allocator on top
#else
constexpr long kStreamedBuildPeakKib = 64 * 1024;
#endif

uint64_t Le64(const std::vector<uint8_t>& b, size_t at) { return Le32(b, at) | uint64_t{Le32(b, at + 4)} << 32; }

// The values of the ZIP64 field (id 1) in an extra field: its data as
// 8-byte values (a trailing 4-byte disk number read as a short value).
std::vector<uint64_t> Zip64Values(const std::vector<uint8_t>& extra) {
  std::vector<uint64_t> values;
  for (size_t at = 0; at + 4 <= extra.size(); at += 4 + Le16(extra, at + 2)) {
    if (Le16(extra, at) != kZip64ExtraId) continue;
    size_t size = Le16(extra, at + 2);
    for (size_t v = 0; v + 8 <= size; v += 8) values.push_back(Le64(extra, at + 4 + v));
    if (size % 8 == 4) values.push_back(Le32(extra, at + 4 + size - 4));
  }
  return values;
}

std::vector<uint8_t> ExtraOf(const std::vector<uint8_t>& header, size_t nameAt, size_t nameLengthAt, size_t extraLengthAt) {
  size_t extraAt = nameAt + Le16(header, nameLengthAt);
  return std::vector<uint8_t>(header.begin() + extraAt, header.begin() + extraAt + Le16(header, extraLengthAt));
}

// ---- one file, and the names of a set's files ---------------------------------

// One file holds at most 4 GiB - 1 bytes, the stub's head included: an
// archive that reaches one byte more is refused in one line that names
// --volume-size. Both stubs (their heads differ).
TEST(SingleFileLimit, FourGiBLessOneByteAtMost) {
  for (const char* arch : kStubArches) {
    SCOPED_TRACE(arch);
    ImageHead head;
    std::string error;
    ASSERT_TRUE(BeginImageHead(BuiltStub(arch), SfxSettings(), &head, &error)) << error;
    const struct {
      uint64_t archiveSize;
      bool fits;
    } cases[] = {
        {0, true},
        {0x7FFFFFFF, true},  // the old limit, 2 GiB, passed
        {0xFFFFFFFFull - head.archiveAt, true},
        {0xFFFFFFFFull - head.archiveAt + 1, false},
        {uint64_t{6} << 30, false},
    };
    for (const auto& c : cases) {
      error.clear();
      EXPECT_EQ(CheckImageSize(head, c.archiveSize, &error), c.fits) << c.archiveSize;
      if (c.fits) continue;
      EXPECT_EQ(error, "the self-extractor would be " + std::to_string(head.archiveAt + c.archiveSize) +
                           " bytes, more than the 4294967295 a Windows program can be: build it as a volume set with "
                           "--volume-size (such as --volume-size 2G)");
    }
  }
}

// Volume n of N: the program itself, then <stem>.z02 ... with two digits at
// least, and <stem>.zip last, whatever the program's extension.
TEST(VolumeNames, NumberedBesideTheProgram) {
  const struct {
    const char* output;
    unsigned number, count;
    const char* path;
  } cases[] = {
      {"out/setup.exe", 1, 3, "out/setup.exe"},    {"out/setup.exe", 2, 3, "out/setup.z02"},
      {"out/setup.exe", 3, 3, "out/setup.zip"},    {"setup.exe", 9, 150, "setup.z09"},
      {"setup.exe", 99, 150, "setup.z99"},         {"setup.exe", 100, 150, "setup.z100"},
      {"setup.exe", 150, 150, "setup.zip"},        {"Setup.EXE", 2, 4, "Setup.z02"},
      {"kit.v2/setup", 2, 3, "kit.v2/setup.z02"},  {"kit.v2/setup", 3, 3, "kit.v2/setup.zip"},
      {"a.b.exe", 2, 5, "a.b.z02"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VolumePath(c.output, c.number, c.count), c.path) << c.output << " " << c.number << "/" << c.count;
}

// ---- which records need ZIP64 --------------------------------------------

// Each size, offset and disk number at its limit and one past it: the
// classic fields hold the value up to 0xFFFFFFFE (0xFFFE for a disk), and
// the marker with the value in the ZIP64 field from 0xFFFFFFFF (0xFFFF) on.
// A local header carries both sizes when either needs it.
TEST(Zip64Records, WrittenExactlyWhereAFieldDoesNotFit) {
  struct Case {
    uint64_t uncompressed, stored, offset;
    uint32_t disk;
    std::vector<uint64_t> local, central;  // the ZIP64 values expected (empty: none)
  } cases[] = {
      {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFE, {}, {}},
      {0xFFFFFFFF, 100, 0, 0, {0xFFFFFFFF, 100}, {0xFFFFFFFF}},
      {0x100000001, 4200000, 5, 0, {0x100000001, 4200000}, {0x100000001}},
      {100, 0xFFFFFFFF, 0, 0, {100, 0xFFFFFFFF}, {0xFFFFFFFF}},
      {0x200000000, 0x180000000, 0x100000000, 0, {0x200000000, 0x180000000}, {0x200000000, 0x180000000, 0x100000000}},
      {10, 10, 0xFFFFFFFF, 0, {}, {0xFFFFFFFF}},
      {10, 10, 7, 0xFFFF, {}, {0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<uint64_t>{c.uncompressed, c.stored, c.offset, c.disk}));
    ZipEntry entry;
    entry.name = "big.bin";
    entry.method = 8;
    entry.uncompressedSize = c.uncompressed;
    entry.localExtra = {0x55, 0x54, 1, 0, 7};  // an extended timestamp, kept after the ZIP64 field
    entry.centralExtra = entry.localExtra;
    entry.data.resize(c.stored < 0x10000000 ? c.stored : 0);  // large stored sizes are given, not held
    std::vector<uint8_t> local = LocalHeader(entry);
    std::vector<uint8_t> central = CentralHeader(entry, c.stored, RecordPlace{c.disk, c.offset});
    if (c.stored >= 0x10000000) {  // the local header of such an entry, written from its size alone
      local.clear();
    } else {
      std::vector<uint8_t> extra = ExtraOf(local, 30, 26, 28);
      EXPECT_EQ(Zip64Values(extra), c.local);
      bool zip64 = !c.local.empty();
      EXPECT_EQ(Le32(local, 18), zip64 ? kMarker32 : c.stored);
      EXPECT_EQ(Le32(local, 22), zip64 ? kMarker32 : c.uncompressed);
      EXPECT_EQ(Le16(local, 4), zip64 ? 45 : entry.versionNeeded);
      EXPECT_EQ(std::vector<uint8_t>(extra.end() - 5, extra.end()), entry.localExtra);
    }
    EXPECT_EQ(Zip64Values(ExtraOf(central, 46, 28, 30)), c.central);
    EXPECT_EQ(Le32(central, 20), c.stored >= kMarker32 ? kMarker32 : c.stored);
    EXPECT_EQ(Le32(central, 24), c.uncompressed >= kMarker32 ? kMarker32 : c.uncompressed);
    EXPECT_EQ(Le32(central, 42), c.offset >= kMarker32 ? kMarker32 : c.offset);
    EXPECT_EQ(Le16(central, 34), c.disk >= 0xFFFF ? 0xFFFF : c.disk);
  }
}

// A data descriptor has 4-byte sizes, 8-byte ones for a ZIP64 entry.
TEST(Zip64Records, DescriptorsOfZip64EntriesHoldEightByteSizes) {
  ZipEntry entry;
  entry.hasDescriptor = true;
  entry.crc32 = 0x12345678;
  entry.data.resize(3);
  entry.uncompressedSize = 0xFFFFFFFE;
  std::vector<uint8_t> classic = LocalDescriptor(entry);
  ASSERT_EQ(classic.size(), 16u);
  EXPECT_EQ(Le32(classic, 12), 0xFFFFFFFEu);
  entry.uncompressedSize = 0x123456789;
  std::vector<uint8_t> wide = LocalDescriptor(entry);
  ASSERT_EQ(wide.size(), 24u);
  EXPECT_EQ(Le32(wide, 0), 0x08074B50u);
  EXPECT_EQ(Le32(wide, 4), 0x12345678u);
  EXPECT_EQ(Le64(wide, 8), 3u);
  EXPECT_EQ(Le64(wide, 16), 0x123456789u);
}

// The end records: classic up to 65,535 entries and 32-bit sizes and
// offsets; beyond, the ZIP64 end record and locator come first, and the
// classic record holds markers where its fields do not fit.
TEST(Zip64Records, EndRecordsGrowOnlyWhenTheyMust) {
  struct Case {
    uint64_t count, size, offset;
    uint32_t directoryDisk, lastDisk;
    bool zip64;
  } cases[] = {
      {0xFFFF, 0xFFFFFFFE, 0xFFFFFFFE, 0, 0, false},
      {0x10000, 100, 100, 0, 0, true},
      {5, 0xFFFFFFFF, 100, 0, 0, true},
      {5, 100, 0xFFFFFFFF, 0, 0, true},
      {5, 100, 100, 3, 0xFFFE, false},
      {5, 100, 100, 3, 0xFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<uint64_t>{c.count, c.size, c.offset, c.directoryDisk, c.lastDisk}));
    DirectoryFacts facts;
    facts.count = c.count;
    facts.size = c.size;
    facts.start = RecordPlace{c.directoryDisk, c.offset};
    facts.tail = RecordPlace{c.lastDisk, 4242};
    facts.lastDisk = c.lastDisk;
    std::vector<uint8_t> end = EndRecords(facts, {'h', 'i'});
    ASSERT_EQ(end.size(), (c.zip64 ? 56u + 20u : 0u) + 22u + 2u);
    ASSERT_EQ(EndRecordsSize(facts) + 2, end.size());
    size_t classic = end.size() - 24;
    EXPECT_EQ(Le32(end, classic), 0x06054B50u);
    EXPECT_EQ(Le16(end, classic + 4), c.lastDisk >= 0xFFFF ? 0xFFFF : c.lastDisk);
    EXPECT_EQ(Le16(end, classic + 10), c.count > 0xFFFF ? 0xFFFF : c.count);
    EXPECT_EQ(Le32(end, classic + 12), c.size >= kMarker32 ? kMarker32 : c.size);
    EXPECT_EQ(Le32(end, classic + 16), c.offset >= kMarker32 ? kMarker32 : c.offset);
    if (!c.zip64) continue;
    EXPECT_EQ(Le32(end, 0), 0x06064B50u);
    EXPECT_EQ(Le64(end, 4), 44u);
    EXPECT_EQ(Le32(end, 16), c.lastDisk);
    EXPECT_EQ(Le32(end, 20), c.directoryDisk);
    EXPECT_EQ(Le64(end, 32), c.count);
    EXPECT_EQ(Le64(end, 40), c.size);
    EXPECT_EQ(Le64(end, 48), c.offset);
    EXPECT_EQ(Le32(end, 56), 0x07064B50u);
    EXPECT_EQ(Le32(end, 60), c.lastDisk);  // the disk of the ZIP64 end record
    EXPECT_EQ(Le64(end, 64), 4242u);
    EXPECT_EQ(Le32(end, 72), c.lastDisk + 1);
  }
}

// ---- an entry of 4 GiB and one byte --------------------------------------

// The raw deflate stream of `size` zero bytes and their CRC-32, made from
// one piece of 1 MiB compressed after a full flush (byte-aligned, no history
// used, so the same bytes stand for every MiB) repeated, and a last block:
// about 4 MB for 4 GiB, made in well under a second.
void DeflatedZeros(uint64_t size, std::vector<uint8_t>* stream_ret, uint32_t* crc_ret) {
  constexpr uint64_t kPiece = 1 << 20;
  std::vector<uint8_t> zeros(kPiece, 0), piece(kPiece), last(kPiece);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto compress = [&](uint64_t length, int flush, std::vector<uint8_t>& out) {
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
  };
  compress(kPiece, Z_FULL_FLUSH, piece);
  uint64_t pieces = (size - 1) / kPiece;
  compress(size - pieces * kPiece, Z_FINISH, last);
  deflateEnd(&z);
  // The first piece was made with no history, as every later one after its
  // flush: one copy of it per MiB.
  stream_ret->clear();
  for (uint64_t i = 0; i < pieces; i++) stream_ret->insert(stream_ret->end(), piece.begin(), piece.end());
  stream_ret->insert(stream_ret->end(), last.begin(), last.end());
  uint32_t zeroPieceCrc = static_cast<uint32_t>(crc32(0, zeros.data(), kPiece));
  uint32_t crc = 0;
  for (uint64_t i = 0; i < pieces; i++) crc = static_cast<uint32_t>(crc32_combine(crc, zeroPieceCrc, kPiece));
  *crc_ret = static_cast<uint32_t>(crc32_combine(crc, crc32(0, zeros.data(), static_cast<uInt>(size - pieces * kPiece)),
                                                 size - pieces * kPiece));
}

// An archive written by the builder's writer with one deflated entry of
// 4 GiB + 1 zero bytes (its local header and central header carry ZIP64
// fields) between two small ones: Python's zipfile lists the sizes, opens
// the entry through its local header and reads its first MiB, and finds
// the entry after it; unzip and 7z list the size from the ZIP64 field.
// (Inflating all of it, unzip -t, takes some 30 s on a busy two-core
// machine: left to the large tier.)
TEST(Zip64Records, EntryOfFourGiBAndOneByteIsReadBack) {
  RequireTool("python3");
  std::string unzip = RequireTool("unzip"), sevenZip = RequireTool("7z");
  constexpr uint64_t kSize = (uint64_t{4} << 30) + 1;
  ZipArchive archive;
  for (const char* name : {"before.txt", "zeros.bin", "after.txt"}) {
    ZipEntry entry;
    entry.name = name;
    if (std::string(name) == "zeros.bin") {
      entry.method = 8;
      entry.uncompressedSize = kSize;
      DeflatedZeros(kSize, &entry.data, &entry.crc32);
    } else {
      std::string text = std::string(name) + "\n";
      entry.data.assign(text.begin(), text.end());
      entry.uncompressedSize = text.size();
      entry.crc32 = static_cast<uint32_t>(crc32(0, entry.data.data(), static_cast<uInt>(text.size())));
    }
    archive.entries.push_back(entry);
  }
  uint64_t endAt = 0;
  std::vector<uint8_t> bytes = WriteZip(archive, 0, &endAt);
  EXPECT_LT(bytes.size(), 5000000u);
  std::string path = MakeTempFolder() + "/zip64.zip";
  FILE* file = fopen(path.c_str(), "wb");
  ASSERT_TRUE(file);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);

  CommandResult listed = RunShell(
      "python3 -c 'import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "print(\" \".join(\"%s:%d\" % (i.filename, i.file_size) for i in z.infolist()))\n"
      "print(z.open(\"zeros.bin\").read(1 << 20) == bytes(1 << 20), z.read(\"after.txt\"))' " + ShellQuote(path));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "before.txt:11 zeros.bin:4294967297 after.txt:10\nTrue b'after.txt\\n'\n");
  CommandResult unzipped = RunShell(unzip + " -lv " + ShellQuote(path));
  EXPECT_EQ(unzipped.status, 0) << unzipped.out << unzipped.err;
  EXPECT_NE(unzipped.out.find("4294967297  Defl:"), std::string::npos) << unzipped.out;
  CommandResult seven = RunShell(sevenZip + " l -slt " + ShellQuote(path));
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  EXPECT_NE(seven.out.find("Size = 4294967297"), std::string::npos) << seven.out;
  EXPECT_EQ(seven.out.find("WARNING"), std::string::npos) << seven.out;
}

// ---- more than 65,535 entries ---------------------------------------------

// 65,540 empty files (and their folder) built into a self-extractor: the
// end records are ZIP64 ones, and Python's zipfile and 7z read every entry.
TEST(ManyEntries, MoreThan65535AreReadByZipfileAnd7z) {
  RequireTool("python3");
  std::string sevenZip = RequireTool("7z");
  std::string folder = MakeTempFolder(), tree = folder + "/tree", output = folder + "/many.exe";
  ASSERT_EQ(RunShell("mkdir -p " + ShellQuote(tree + "/d") + " && cd " + ShellQuote(tree + "/d") +
                     " && python3 -c 'for i in range(65540): open(\"%05d\" % i, \"w\")'")
                .status,
            0);
  CommandResult built = RunSfx({"build", "-q", "-o", output, "-C", tree, "."});
  ASSERT_EQ(built.status, 0) << built.err;
  std::vector<uint8_t> image = ReadFile(output);
  long record = FindRecord(image);
  ASSERT_GE(record, 0);
  uint32_t endAt = Le32(image, record + kEndRecordAt);
  ASSERT_EQ(endAt + 22, image.size());
  EXPECT_EQ(Le16(image, endAt + 10), 0xFFFF);
  EXPECT_EQ(Le32(image, endAt - 20), 0x07064B50u);  // the locator
  EXPECT_EQ(Le32(image, endAt - 76), 0x06064B50u);  // the ZIP64 end record
  EXPECT_EQ(Le64(image, endAt - 76 + 32), 65541u);

  CommandResult counted = RunShell("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                   "print(len(z.infolist()), z.testzip())' " + ShellQuote(output));
  EXPECT_EQ(counted.out, "65541 None\n") << counted.err;
  CommandResult seven = RunShell(sevenZip + " t " + ShellQuote(output));
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  EXPECT_NE(seven.out.find("Files: 65540"), std::string::npos) << seven.out;
  EXPECT_EQ(seven.out.find("WARNING"), std::string::npos) << seven.out;
}

// ---- --volume-size ---------------------------------------------------------

// The sizes the option takes: K, M and G are binary multiples; 64 KiB at
// least, 4 GiB - 1 at most; anything else is a usage error naming the range.
TEST(VolumeSizeOption, SizesAreTakenWithinTheirRange) {
  struct Case {
    const char* size;
    bool taken;
  } cases[] = {
      {"64K", true},   {"64k", true},   {"65536", true},   {"1M", true},   {"3G", true},  {"4294967295", true},
      {"65535", false}, {"63K", false}, {"4G", false},     {"4294967296", false}, {"1T", false}, {"", false},
      {"-64K", false}, {" 64K", false}, {"64KB", false},  {"K", false},   {"64K ", false}, {"99999999999999999999", false},
  };
  std::string folder = MakeTempFolder();
  MakeSourceTree(folder + "/src");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CommandResult r = RunSfx({"build", "-q", "-o", folder + "/out.exe", "--volume-size", c.size, "-C", folder + "/src", "."});
    if (c.taken) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, kExitUsage);
    EXPECT_EQ(LineCount(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("--volume-size takes a size from 64K to 4294967295 bytes"), std::string::npos) << r.err;
  }
  // A program named like one of its volumes would be overwritten by it.
  for (const char* name : {"setup.zip", "SETUP.ZIP", "setup.z02", "set.Z7"}) {
    CommandResult r = RunSfx({"build", "-o", folder + "/" + name, "--volume-size", "64K", "-C", folder + "/src", "."});
    EXPECT_EQ(r.status, kExitUsage) << name;
    EXPECT_NE(r.err.find("cannot be named like its volumes"), std::string::npos) << r.err;
  }
  // A wrapped archive where a volume would be written would be lost.
  RunShell("cd " + ShellQuote(folder + "/src") + " && zip -qr ../setup.zip .");
  CommandResult wrapped = RunSfx({"build", "-o", folder + "/setup.exe", "--volume-size", "64K", "--zip", folder + "/setup.zip"});
  EXPECT_EQ(wrapped.status, kExitUsage);
  EXPECT_NE(wrapped.err.find("would be overwritten by a volume of"), std::string::npos) << wrapped.err;
  const std::vector<std::string> others[] = {{"--span", "1M", "-C", folder + "/src", "."},
                                              {"--zip", folder + "/set.zip", "--split-set"}};
  for (const std::vector<std::string>& other : others) {
    std::vector<std::string> args = {"build", "-o", folder + "/out.exe", "--volume-size", "1M"};
    args.insert(args.end(), other.begin(), other.end());
    CommandResult r = RunSfx(args);
    EXPECT_EQ(r.status, kExitUsage) << other[0];
    EXPECT_NE(r.err.find("--volume-size and --span make different sets"), std::string::npos) << r.err;
  }
}

// A volume set as Python reads it: the volumes joined, then for every
// central header, the local header at its disk and offset with the same
// name. Prints "ok N" with the entry count, or what is wrong.
const char kCheckVolumeSet[] = R"(
import struct, sys
paths = sys.argv[1:]
volumes = [open(p, "rb").read() for p in paths]
last = volumes[-1]
end = last.rfind(b"PK\x05\x06")
this_disk, directory_disk, _, count, size, offset = struct.unpack_from("<HHHHII", last, end + 4)
if last[end - 20:end - 16] == b"PK\x06\x07":
    zip64_disk, zip64_at, disks = struct.unpack_from("<IQI", last, end - 16)
    record = volumes[zip64_disk][zip64_at:zip64_at + 56]
    assert record[:4] == b"PK\x06\x06", "no ZIP64 end record where the locator says"
    this_disk, directory_disk, _, count, size, offset = struct.unpack_from("<IIQQQQ", record, 16)
assert this_disk == len(volumes) - 1, "the end record names disk %d of %d" % (this_disk, len(volumes))
joined = b"".join(volumes)
at = sum(len(v) for v in volumes[:directory_disk]) + offset
for i in range(count):
    assert joined[at:at + 4] == b"PK\x01\x02", "no central header %d" % i
    name_length, extra_length, comment_length, disk = struct.unpack_from("<HHHH", joined, at + 28)
    local = struct.unpack_from("<I", joined, at + 42)[0]
    name = joined[at + 46:at + 46 + name_length]
    start = sum(len(v) for v in volumes[:disk]) + local
    assert joined[start:start + 4] == b"PK\x03\x04", "%r: no local header at disk %d offset %d" % (name, disk, local)
    assert joined[start + 30:start + 30 + name_length] == name, "%r: another name at its local header" % name
    central_size = struct.unpack_from("<I", joined, at + 20)[0]
    local_size = struct.unpack_from("<I", joined, start + 18)[0]
    if 0xFFFFFFFF not in (central_size, local_size):
        assert central_size == local_size, "%r: %d bytes in the central header, %d locally" % (name, central_size, local_size)
    at += 46 + name_length + extra_length + comment_length
print("ok", count)
)";

struct VolumeSet {
  std::string folder, output;
  CommandResult built;
  std::vector<std::string> files;  // the folder's listing, sorted
};

VolumeSet BuildVolumeSet(const std::string& folder, const std::string& source, const std::string& size,
                         const std::vector<std::string>& options = {}) {
  VolumeSet set;
  set.folder = folder;
  set.output = folder + "/setup.exe";
  std::vector<std::string> args = {"build", "-q", "-o", set.output, "--volume-size", size};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-C", source, "."});
  RunShell("mkdir -p " + ShellQuote(folder));
  set.built = RunSfx(args);
  CommandResult listing = RunShell("ls " + ShellQuote(folder));
  for (size_t at = 0; at < listing.out.size();) {
    size_t end = listing.out.find('\n', at);
    set.files.push_back(listing.out.substr(at, end - at));
    at = end + 1;
  }
  return set;
}

// A tree of a few hundred KB (random, so it stays that large) in volumes
// of 64 KiB: setup.exe, setup.z02 ... and setup.zip, every one exactly
// 64 KiB but the last; the record describes the set; the central directory
// points at each local header by disk and offset; 7z tests the set from
// its last volume, as README says; and a second build with larger volumes
// removes the numbered volumes the first left beyond its own.
TEST(VolumeSets, SixtyFourKiBVolumesTestedBy7z) {
  std::string sevenZip = RequireTool("7z");
  RequireTool("python3");
  std::string work = MakeTempFolder(), source = work + "/src";
  MakeSourceTree(source);
  ASSERT_EQ(RunShell("head -c 400000 /dev/urandom > " + ShellQuote(source + "/random.bin") +
                     " && seq 1 30000 > " + ShellQuote(source + "/sub/numbers.txt"))
                .status,
            0);
  std::string folder = work + "/out";
  VolumeSet set = BuildVolumeSet(folder, source, "64K");
  ASSERT_EQ(set.built.status, 0) << set.built.err;
  ASSERT_GE(set.files.size(), 7u);
  size_t volumes = set.files.size();
  std::vector<std::string> paths;
  uint64_t total = 0;
  for (size_t n = 1; n <= volumes; n++) {
    char name[32];
    if (n == 1) snprintf(name, sizeof name, "setup.exe");
    else if (n == volumes) snprintf(name, sizeof name, "setup.zip");
    else snprintf(name, sizeof name, "setup.z%02zu", n);
    EXPECT_EQ(set.files[n == 1 ? 0 : n == volumes ? volumes - 1 : n - 1], name);  // ls sorts .exe, .z02, ..., .zip
    paths.push_back(folder + "/" + name);
    struct stat info;
    ASSERT_EQ(stat(paths.back().c_str(), &info), 0) << name;
    if (n < volumes) EXPECT_EQ(info.st_size, 65536) << name;
    total += static_cast<uint64_t>(info.st_size);
  }
  std::vector<uint8_t> image = ReadFile(set.output);
  long record = FindRecord(image);
  ASSERT_GE(record, 0);
  EXPECT_EQ(Le32(image, record + kFlagsAt) & kVolumeSetFlag, kVolumeSetFlag);
  EXPECT_EQ(Le32(image, record + kEndRecordAt), 0u);
  EXPECT_EQ(Le16(image, record + kLastVolumeAt), volumes);
  EXPECT_EQ(Le32(image, record + kVolumeSizeAt), 65536u);
  EXPECT_EQ(Le32(image, record + kLastVolumeSizeAt), total - (volumes - 1) * 65536);
  EXPECT_EQ(Le32(image, record + kTotalSizeHighAt), 0u);
  EXPECT_GT(Le32(image, record + kTotalSizeAt), 400000u);

  std::string quoted;
  for (const std::string& path : paths) quoted += " " + ShellQuote(path);
  CommandResult checked = RunShell("python3 -c " + ShellQuote(kCheckVolumeSet) + quoted);
  EXPECT_EQ(checked.out, "ok 8\n") << checked.err;
  CommandResult seven = RunShell("cd " + ShellQuote(folder) + " && " + sevenZip + " t setup.zip");
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  EXPECT_NE(seven.out.find("Volumes = " + std::to_string(volumes)), std::string::npos) << seven.out;
  EXPECT_NE(seven.out.find("Everything is Ok"), std::string::npos) << seven.out;
  EXPECT_EQ(seven.out.find("WARNING"), std::string::npos) << seven.out;
  std::string unpacked = work + "/unpacked";
  ASSERT_EQ(RunShell("cd " + ShellQuote(folder) + " && " + sevenZip + " x -o" + ShellQuote(unpacked) + " setup.zip")
                .status,
            0);
  CommandResult compared = RunShell("diff -r " + ShellQuote(source) + " " + ShellQuote(unpacked));
  EXPECT_EQ(compared.status, 0) << compared.out;

  // Larger volumes: fewer of them; the old numbered ones beyond are gone.
  VolumeSet fewer = BuildVolumeSet(folder, source, "200K");
  ASSERT_EQ(fewer.built.status, 0) << fewer.built.err;
  EXPECT_EQ(fewer.files, std::vector<std::string>({"setup.exe", "setup.z02", "setup.zip"}));
  CommandResult sevenAgain = RunShell("cd " + ShellQuote(folder) + " && " + sevenZip + " t setup.zip");
  EXPECT_EQ(sevenAgain.status, 0) << sevenAgain.out;
}

// Files stored with --level 0 are copied from their files piece by piece:
// 300 MiB in a single file and in volumes of 64 MiB are built within 64 MiB
// of memory, and read back whole by unzip and 7z.
TEST(VolumeSets, StoredFilesAreCopiedWithoutBeingHeldWhole) {
  std::string unzip = RequireTool("unzip"), sevenZip = RequireTool("7z");
  std::string work = MakeTempFolder(), source = work + "/src";
  MakeSourceTree(source);
  ASSERT_EQ(RunShell("truncate -s 250M " + ShellQuote(source + "/sparse.bin") + " && head -c 50000000 /dev/urandom > " +
                     ShellQuote(source + "/random.bin"))
                .status,
            0);
  long peakKib = 0;
  std::string single = work + "/one.exe";
  CommandResult built = RunSfxMeasured({"build", "-q", "--level", "0", "-o", single, "-C", source, "."}, &peakKib);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_LT(peakKib, kStreamedBuildPeakKib);
  CommandResult tested = RunShell(unzip + " -tq " + ShellQuote(single));
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  RunShell("rm -f " + ShellQuote(single));

  std::string folder = work + "/set";
  RunShell("mkdir -p " + ShellQuote(folder));
  built = RunSfxMeasured({"build", "-q", "--level", "0", "-o", folder + "/setup.exe", "--volume-size", "64M", "-C",
                          source, "."},
                         &peakKib);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_LT(peakKib, kStreamedBuildPeakKib);
  CommandResult seven = RunShell("cd " + ShellQuote(folder) + " && " + sevenZip + " t setup.zip");
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  EXPECT_NE(seven.out.find("Volumes = 5"), std::string::npos) << seven.out;
  RunShell("rm -rf " + ShellQuote(work));
}

// The volume files of the spanned set whose self-extractor is `output`,
// disk by disk: each disk's ".ZIP", or with .EXE volumes the self-extractor
// itself on disk 1 and each further disk's ".EXE".
std::vector<std::string> SpannedVolumes(const std::string& output, bool exeVolumes) {
  std::string folder = output.substr(0, output.rfind('/')), name = output.substr(output.rfind('/') + 1);
  std::string volumeName = name.substr(0, name.rfind('.')) + (exeVolumes ? ".EXE" : ".ZIP");
  std::vector<std::string> volumes;
  for (int disk = 1;; disk++) {
    std::string diskFolder = folder + "/disk" + std::to_string(disk);
    std::string path = diskFolder + "/" + (exeVolumes && disk == 1 ? name : volumeName);
    if (RunShell("test -f " + ShellQuote(path)).status != 0) return volumes;
    volumes.push_back(path);
  }
}

// A spanned set is written as it goes, as the other builds are: 300 MiB of
// stored files, spanned from the files and wrapped from a stored archive of
// them (with .EXE volumes too), build within the same memory; with
// --password, which encrypts one entry at a time in memory, within twice the
// largest file more. `test` reads every set back.
TEST(SpannedSets, LargeSetsAreWrittenWithoutBeingHeldWhole) {
  std::string zip = RequireTool("zip");
  std::string work = MakeTempFolder(), source = work + "/src", input = work + "/in.zip";
  MakeSourceTree(source);
  ASSERT_EQ(RunShell("truncate -s 250M " + ShellQuote(source + "/sparse.bin") + " && head -c 50000000 /dev/urandom > " +
                     ShellQuote(source + "/random.bin") + " && cd " + ShellQuote(source) + " && " + zip + " -q -0 -r " +
                     ShellQuote(input) + " .")
                .status,
            0);
  const long encryptingPeakKib = 2 * 250 * 1024 + kStreamedBuildPeakKib;
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool exeVolumes;
    long mostKib;
  } cases[] = {
      {"from files", {"--level", "0", "-C", source, "."}, false, kStreamedBuildPeakKib},
      {"from files, encrypted", {"--level", "0", "--password", "pw", "-C", source, "."}, false, encryptingPeakKib},
      {"--zip, .EXE volumes", {"--exe-volumes", "--zip", input}, true, kStreamedBuildPeakKib},
      {"--zip, encrypted", {"--password", "pw", "--zip", input}, false, encryptingPeakKib},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output = work + "/set/setup.exe";
    std::vector<std::string> args = {"build", "-q", "-o", output, "--span", "64M"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    long peakKib = 0;
    CommandResult built = RunSfxMeasured(args, &peakKib);
    ASSERT_EQ(built.status, 0) << built.err;
    EXPECT_GT(peakKib, 0);
    EXPECT_LT(peakKib, c.mostKib);
    EXPECT_EQ(SpannedVolumes(output, c.exeVolumes).size(), 5u);
    EXPECT_EQ(RunShell("ls -a " + ShellQuote(work + "/set")).out, ".\n..\ndisk1\ndisk2\ndisk3\ndisk4\ndisk5\nsetup.exe\n")
        << "no temporary file is left";
    std::vector<std::string> test = {"test", output};
    if (std::string(c.what).find("encrypted") != std::string::npos) test.insert(test.begin() + 1, {"--password", "pw"});
    CommandResult tested = RunSfx(test);
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    RunShell("rm -rf " + ShellQuote(work + "/set"));
  }
  RunShell("rm -rf " + ShellQuote(work));
}

// The central directory of a spanned set gives each entry's disk, offset
// and size as its local header does. The data of a wrapped archive's
// entries, left in the input file, once counted as 0 bytes there: the
// self-extractor reads the local headers, but other readers take the
// directory's sizes.
TEST(SpannedSets, DirectoryMatchesTheLocalRecords) {
  RequireTool("python3");
  std::string work = MakeTempFolder(), input = work + "/in.zip";
  CommandResult made = RunShell(
      "python3 -c 'import os, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
      "    for i in range(5): z.writestr(\"part%d.bin\" % i, os.urandom(50000))\n"
      "    z.writestr(\"text.txt\", \"some text \" * 5000)' " + ShellQuote(input));
  ASSERT_EQ(made.status, 0) << made.err;
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool exeVolumes;
  } cases[] = {
      {"--zip", {"--zip", input}, false},
      {"--zip, .EXE volumes", {"--exe-volumes", "--zip", input}, true},
      {"--zip, encrypted", {"--password", "pw", "--zip", input}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string output = work + "/set/setup.exe";
    std::vector<std::string> args = {"build", "-q", "-o", output, "--span", "64K"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CommandResult built = RunSfx(args);
    ASSERT_EQ(built.status, 0) << built.err;
    std::vector<std::string> volumes = SpannedVolumes(output, c.exeVolumes);
    EXPECT_GE(volumes.size(), 4u);
    std::string quoted;
    for (const std::string& path : volumes) quoted += " " + ShellQuote(path);
    CommandResult checked = RunShell("python3 -c " + ShellQuote(kCheckVolumeSet) + quoted);
    EXPECT_EQ(checked.out, "ok 6\n") << checked.err;
    RunShell("rm -rf " + ShellQuote(work + "/set"));
  }
  RunShell("rm -rf " + ShellQuote(work));
}

// A set that cannot be laid out is refused before a volume is written, in
// one line that says what the size is too small for, and leaves nothing
// beside the output: no disk folder, and for a set from files no archive
// made on the way.
TEST(SpannedSets, SizeTooSmallLeavesNothing) {
  std::string work = MakeTempFolder(), source = work + "/src", input = work + "/in.zip";
  MakeSourceTree(source);
  ASSERT_EQ(RunShell("cd " + ShellQuote(source) + " && " + RequireTool("zip") + " -q -r " + ShellQuote(input) + " .")
                .status,
            0);
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* says;
  } cases[] = {
      {"from files", {"--span", "50", "-C", source, "."}, "--span 50 is too small for a record of this archive"},
      {"from files, .EXE volumes", {"--span", "40K", "--exe-volumes", "-C", source, "."},
       "--span 40960 is too small for the self-extractor and a record"},
      {"--zip", {"--span", "50", "--zip", input}, "--span 50 is too small for a record of this archive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = work + "/set";
    RunShell("mkdir -p " + ShellQuote(folder));
    std::vector<std::string> args = {"build", "-q", "-o", folder + "/setup.exe"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    CommandResult built = RunSfx(args);
    EXPECT_EQ(built.status, kExitFailure);
    EXPECT_EQ(built.err, std::string("dravik-sfx build: ") + c.says + "\n");
    EXPECT_EQ(RunShell("ls -a " + ShellQuote(folder)).out, ".\n..\n");
    RunShell("rm -rf " + ShellQuote(folder));
  }
  RunShell("rm -rf " + ShellQuote(work));
}

// A file over 1 GiB to deflate is deflated piece by piece into a temporary
// file, never held whole: 1.1 GiB of zeros in volumes of 256 KiB builds
// within 64 MiB of memory (libdeflate would hold 2.2 GiB), leaves no
// temporary file, and 7z inflates every byte of the set back (some 10 s in
// all on a busy two-core machine).
TEST(VolumeSets, LargeFilesAreDeflatedInPieces) {
  std::string sevenZip = RequireTool("7z");
  std::string work = MakeTempFolder(), source = work + "/src", folder = work + "/set";
  MakeSourceTree(source);
  ASSERT_EQ(RunShell("truncate -s 1100M " + ShellQuote(source + "/zeros.bin") + " && mkdir " + ShellQuote(folder)).status,
            0);
  long peakKib = 0;
  CommandResult built =
      RunSfxMeasured({"build", "-q", "--level", "6", "-o", folder + "/setup.exe", "--volume-size", "256K", "-C", source, "."},
                     &peakKib);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_LT(peakKib, kStreamedBuildPeakKib);
  EXPECT_EQ(RunShell("ls " + ShellQuote(folder)).out, "setup.exe\nsetup.z02\nsetup.z03\nsetup.z04\nsetup.zip\n");
  CommandResult seven = RunShell("cd " + ShellQuote(folder) + " && " + sevenZip + " t setup.zip");
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  EXPECT_NE(seven.out.find("Everything is Ok"), std::string::npos) << seven.out;
  CommandResult listed = RunShell("cd " + ShellQuote(folder) + " && " + sevenZip + " l -slt setup.zip");
  EXPECT_NE(listed.out.find("Path = zeros.bin\nFolder = -\nSize = 1153433600\n"), std::string::npos) << listed.out;
  RunShell("rm -rf " + ShellQuote(work));
}

// A wrapped archive (--zip, written by Python's zipfile with a comment)
// becomes a volume set the same way: every volume but the last of 64 KiB,
// the entries where the directory says, the comment kept at the end of the
// last volume, and 7z tests it.
TEST(VolumeSets, WrappedArchiveInVolumes) {
  std::string sevenZip = RequireTool("7z");
  RequireTool("python3");
  std::string work = MakeTempFolder(), input = work + "/in.zip", folder = work + "/out";
  CommandResult made = RunShell(
      "python3 -c 'import os, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
      "    z.comment = b\"kept comment\"\n"
      "    for i in range(5): z.writestr(\"part%d.bin\" % i, os.urandom(50000))' " + ShellQuote(input));
  ASSERT_EQ(made.status, 0) << made.err;
  RunShell("mkdir -p " + ShellQuote(folder));
  CommandResult built = RunSfx({"build", "-q", "-o", folder + "/setup.exe", "--volume-size", "64K", "--zip", input});
  ASSERT_EQ(built.status, 0) << built.err;
  // In the listing's order: setup.exe, setup.z02, ..., setup.zip.
  CommandResult listing = RunShell("cd " + ShellQuote(folder) + " && ls");
  std::vector<std::string> paths;
  for (size_t at = 0; at < listing.out.size(); at = listing.out.find('\n', at) + 1)
    paths.push_back(folder + "/" + listing.out.substr(at, listing.out.find('\n', at) - at));
  ASSERT_GE(paths.size(), 4u) << listing.out;
  EXPECT_EQ(paths.front(), folder + "/setup.exe");
  EXPECT_EQ(paths.back(), folder + "/setup.zip");
  std::string quoted;
  for (size_t i = 0; i < paths.size(); i++) {
    std::vector<uint8_t> bytes = ReadFile(paths[i]);
    if (i + 1 < paths.size()) EXPECT_EQ(bytes.size(), 65536u) << paths[i];
    quoted += " " + ShellQuote(paths[i]);
  }
  std::vector<uint8_t> last = ReadFile(paths.back());
  EXPECT_EQ(std::string(last.end() - 12, last.end()), "kept comment");
  CommandResult checked = RunShell("python3 -c " + ShellQuote(kCheckVolumeSet) + quoted);
  EXPECT_EQ(checked.out, "ok 5\n") << checked.err;
  CommandResult seven = RunShell("cd " + ShellQuote(folder) + " && " + sevenZip + " t setup.zip");
  EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
  EXPECT_NE(seven.out.find("Everything is Ok"), std::string::npos) << seven.out;
}

// An archive that fits one volume is one file: just the program, with no
// volume fields, its end record checked at start-up as usual; and a build
// that fails on the way (a file that cannot be read, met after volumes were
// begun: /proc/self/mem, which a link followed makes a regular file of 0
// bytes whose read fails) leaves no file and no temporary one behind.
TEST(VolumeSets, OneFileWhenItFitsAndNothingWhenItFails) {
  std::string work = MakeTempFolder(), source = work + "/src";
  MakeSourceTree(source);
  VolumeSet single = BuildVolumeSet(work + "/single", source, "1M");
  ASSERT_EQ(single.built.status, 0) << single.built.err;
  EXPECT_EQ(single.files, std::vector<std::string>({"setup.exe"}));
  std::vector<uint8_t> image = ReadFile(single.output);
  long record = FindRecord(image);
  ASSERT_GE(record, 0);
  EXPECT_EQ(Le32(image, record + kFlagsAt) & kVolumeSetFlag, 0u);
  EXPECT_EQ(Le32(image, record + kEndRecordAt) + 22, image.size());
  for (unsigned field : {kVolumeSizeAt, kLastVolumeSizeAt}) EXPECT_EQ(Le32(image, record + field), 0u);
  EXPECT_EQ(Le16(image, record + kLastVolumeAt), 0);
  CommandResult tested = RunSfx({"test", single.output});
  EXPECT_EQ(tested.status, 0) << tested.err;

  ASSERT_EQ(RunShell("head -c 300000 /dev/urandom > " + ShellQuote(source + "/a-random.bin") + " && ln -s /proc/self/mem " +
                     ShellQuote(source + "/zz-unreadable"))
                .status,
            0);
  VolumeSet failed = BuildVolumeSet(work + "/failed", source, "64K", {"--follow-links", "-j", "1"});
  EXPECT_EQ(failed.built.status, kExitFailure);
  EXPECT_EQ(LineCount(failed.built.err), 1) << failed.built.err;
  EXPECT_EQ(failed.files, std::vector<std::string>()) << "left behind";
}

}  // namespace
