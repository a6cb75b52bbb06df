// Large archives in the engine on the host: ZIP64 records (sizes in the
// local header's extra field, 24-byte data descriptors, the ZIP64 end
// record and locator), positions past 2 and 4 GiB (sparse files, so that no
// test writes gigabytes), and volume sets read as one stream, with their
// start-up checks.
#include "archive/record_walker.h"
#include "base/sfx_state.h"
#include "container/message_table.h"
#include "container/sfx_config.h"
#include "platform/host/host_control.h"
#include "startup/start_sequence.h"
#include "stub_fixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

// Runs a Python snippet that writes a ZIP archive with zipfile (z, opened
// for writing); the archive's bytes.
std::vector<uint8_t> PythonZip(const std::string& folder, const std::string& body) {
  std::string script = folder + "/make.py", out = folder + "/py.zip";
  std::ofstream(script) << "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n" << body << "\nz.close()\n";
  EXPECT_EQ(Shell("python3 " + script + " " + out), 0) << body;
  return ReadFile(out);
}

bool Holds(const std::vector<uint8_t>& bytes, const char* signature) {
  for (size_t at = 0; at + 4 <= bytes.size(); at++)
    if (memcmp(&bytes[at], signature, 4) == 0) return true;
  return false;
}

uint32_t Crc(const std::vector<uint8_t>& data) {
  return static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
}

// Little-endian writers for hand-built records.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// One stored entry's local record, as a writer of ZIP64 records lays it out:
//   0   "PK\3\4", version 45, flags (bit 3 with a descriptor), method 0,
//       time, date, CRC-32, compressed and uncompressed size (0xFFFFFFFF each
//       when the ZIP64 block holds them), name and extra field lengths
//   30  name
//   ..  extra field: an optional other block first (id 0x5455, 5 bytes), then
//       the ZIP64 block: id 1, size 16, uncompressed and compressed size
//   ..  data of `dataSize` bytes (`data`, or nothing when the caller leaves a
//       hole for it), then the data descriptor: "PK\7\8", CRC-32 and both
//       sizes, 8 bytes each after a ZIP64 block, else 4
struct LocalRecord {
  std::string name;
  std::vector<uint8_t> data;
  uint64_t dataSize = ~uint64_t{0};  // the size the records give; all ones: data.size()
  bool zip64 = true;
  bool sizesInHeader = false;  // the header's fields hold the sizes although a ZIP64 block follows
  bool otherBlockFirst = false;
  bool descriptor = false;
};

std::vector<uint8_t> LocalRecordBytes(const LocalRecord& r, bool withData = true) {
  uint64_t size = r.dataSize == ~uint64_t{0} ? r.data.size() : r.dataSize;
  uint32_t crc = Crc(r.data);
  bool marks = r.zip64 && !r.sizesInHeader;
  std::vector<uint8_t> extra;
  if (r.otherBlockFirst) {
    Put16(extra, 0x5455), Put16(extra, 5);
    extra.insert(extra.end(), {1, 0, 0, 0, 0});
  }
  if (r.zip64) Put16(extra, 1), Put16(extra, 16), Put64(extra, size), Put64(extra, size);
  std::vector<uint8_t> out = {'P', 'K', 3, 4};
  Put16(out, 45), Put16(out, r.descriptor ? 8 : 0), Put16(out, 0), Put16(out, 0), Put16(out, 0x21);
  Put32(out, crc);
  Put32(out, marks ? 0xFFFFFFFF : static_cast<uint32_t>(size));
  Put32(out, marks ? 0xFFFFFFFF : static_cast<uint32_t>(size));
  Put16(out, static_cast<uint32_t>(r.name.size())), Put16(out, static_cast<uint32_t>(extra.size()));
  out.insert(out.end(), r.name.begin(), r.name.end());
  out.insert(out.end(), extra.begin(), extra.end());
  if (!withData) return out;
  out.insert(out.end(), r.data.begin(), r.data.end());
  if (r.descriptor) {
    out.insert(out.end(), {'P', 'K', 7, 8});
    Put32(out, crc);
    if (r.zip64)
      Put64(out, size), Put64(out, size);
    else
      Put32(out, static_cast<uint32_t>(size)), Put32(out, static_cast<uint32_t>(size));
  }
  return out;
}

// The end of an archive past the 32-bit limits: the ZIP64 end record (56
// bytes: "PK\6\6", the size of its rest, 44, versions, disk numbers, entry
// counts, the directory's size and offset), its locator (20 bytes: "PK\6\7",
// the disk of the record, its offset, the number of disks) and the end record
// with every field that does not fit marked all ones. No central directory:
// the engine walks the local records and skips the directory unread.
std::vector<uint8_t> Zip64EndRecords(uint64_t zip64EndSize = 44) {
  std::vector<uint8_t> out = {'P', 'K', 6, 6};
  Put64(out, zip64EndSize);
  Put16(out, 45), Put16(out, 45), Put32(out, 0), Put32(out, 0);
  Put64(out, 0), Put64(out, 0), Put64(out, 0), Put64(out, 0);
  out.insert(out.end(), {'P', 'K', 6, 7});
  Put32(out, 0), Put64(out, 0), Put32(out, 1);
  out.insert(out.end(), {'P', 'K', 5, 6});
  Put32(out, 0), Put16(out, 0xFFFF), Put16(out, 0xFFFF), Put32(out, 0xFFFFFFFF), Put32(out, 0xFFFFFFFF);
  Put16(out, 0);
  return out;
}

const char kZipDamaged[] =
    "Zip file is damaged, truncated, or has been changed since it was created.   If you downloaded this file, "
    "try downloading again.";

struct RunOutcome {
  UINT exitCode = 0;
  int runCode = -1;  // RunExtraction's result; -1 when no run started
  DWORD filesUnzipped = 0;
};

class LargeArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStubAndHost();
    folder_ = MakeTempFolder();
    target_ = folder_ + "/out";
    exe_ = folder_ + "/setup.exe";
  }

  // Starts the self-extractor at exe_ (already written) and presses Unzip once.
  RunOutcome Start() {
    HostSetModulePath(exe_);
    RunOutcome outcome;
    HostSetMainDialogHandler([&] {
      snprintf(Sfx.TargetFolder, sizeof Sfx.TargetFolder, "%s", target_.c_str());
      outcome.runCode = RunExtraction();
      outcome.filesUnzipped = Sfx.FilesUnzipped;
    });
    std::string tail;
    outcome.exitCode = StartSelfExtractor(nullptr, tail.data());
    return outcome;
  }

  // Writes a self-extractor around `zip` as one file and runs it.
  RunOutcome Extract(const std::vector<uint8_t>& zip) {
    SyntheticSfx options;
    options.archive = zip;
    WriteFile(exe_, MakeSyntheticSfx(options).bytes);
    return Start();
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const HostMessageBox& box : HostMessageBoxes()) texts.push_back(box.text);
    return texts;
  }

  std::string folder_, target_, exe_;
};

// ---- the archive after the image -------------------------------------------------

// With the archive after the image, the ConfigBlock is padded with zeros up
// to the file alignment (up to 64 KiB), so the archive may start well past
// the 1,256 bytes a block holds; before, such a gap was header corrupt.
TEST_F(LargeArchive, ConfigBlockPaddedUpToTheArchive) {
  for (uint32_t padding : {0u, 700u, 4096u, 65000u}) {
    SCOPED_TRACE(padding);
    ResetStubAndHost();
    fs::remove_all(target_);
    SyntheticSfx options;
    options.archive = PythonZip(folder_, "z.writestr('a.txt', 'A' * 10)");
    options.blockPadding = padding;
    options.texts[0] = target_;
    WriteFile(exe_, MakeSyntheticSfx(options).bytes);
    HostSetModulePath(exe_);
    RunOutcome outcome;
    HostSetMainDialogHandler([&] {
      outcome.runCode = RunExtraction();
      outcome.filesUnzipped = Sfx.FilesUnzipped;
    });
    std::string tail;
    outcome.exitCode = StartSelfExtractor(nullptr, tail.data());
    EXPECT_EQ(outcome.runCode, 0) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(std::string(Sfx.TargetFolder), target_);  // the block's texts were read
    EXPECT_EQ(ReadFile(target_ + "/a.txt").size(), 10u);
  }
}

// ---- ZIP64 records written by Python's zipfile ---------------------------------

// zipfile with force_zip64 marks both sizes 0xFFFFFFFF in the local header
// and puts them in the ZIP64 block of its extra field; more than 65,535
// entries take the ZIP64 end record and locator. Before, the walk took
// 0xFFFFFFFF for the sizes (the damaged-archive message) and stopped at the
// ZIP64 end record as an invalid header.
TEST_F(LargeArchive, PeerArchivesWithZip64RecordsExtract) {
  std::vector<uint8_t> noise(150000);
  for (size_t i = 0; i < noise.size(); i++) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  WriteFile(folder_ + "/noise.bin", noise);
  std::vector<uint8_t> zip = PythonZip(
      folder_,
      "for name, method, data in (('stored.bin', zipfile.ZIP_STORED, open(sys.argv[1][:-6] + 'noise.bin', 'rb').read()),\n"
      "                           ('deflated.txt', zipfile.ZIP_DEFLATED, b'line of text\\n' * 9000)):\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.compress_type = method\n"
      "    with z.open(info, 'w', force_zip64=True) as f: f.write(data)");
  // The fixture is what it claims: both sizes marked in the first local header.
  ASSERT_EQ(GetU32(zip, 18), 0xFFFFFFFFu);
  ASSERT_EQ(GetU32(zip, 22), 0xFFFFFFFFu);
  RunOutcome outcome = Extract(zip);
  EXPECT_EQ(outcome.runCode, 0) << ::testing::PrintToString(BoxTexts());
  EXPECT_EQ(outcome.filesUnzipped, 2u);
  EXPECT_TRUE(ReadFile(target_ + "/stored.bin") == noise);
  std::string text;
  for (int i = 0; i < 9000; i++) text += "line of text\n";
  std::vector<uint8_t> deflated = ReadFile(target_ + "/deflated.txt");
  EXPECT_EQ(std::string(deflated.begin(), deflated.end()), text);
}

TEST_F(LargeArchive, MoreThan65535EntriesPassTheZip64EndRecords) {
  constexpr unsigned kEntries = 70000;
  std::vector<uint8_t> zip =
      PythonZip(folder_, "z.writestr('d/', b'')\nfor i in range(" + std::to_string(kEntries) +
                             "): z.writestr('d/%d' % i, b'x' * (i % 3))");
  ASSERT_TRUE(Holds(zip, "PK\6\6"));
  ASSERT_TRUE(Holds(zip, "PK\6\7"));
  HostSetDryRun(true);  // nothing is written: the walk and the CRCs are what counts
  HostSetRecording(false);
  RunOutcome outcome = Extract(zip);
  EXPECT_EQ(outcome.runCode, 0) << ::testing::PrintToString(BoxTexts());
  EXPECT_EQ(outcome.filesUnzipped, kEntries);
}

// ---- hand-built ZIP64 records ------------------------------------------------------

struct Zip64RecordCase {
  const char* what;
  LocalRecord first;
  uint64_t zip64EndSize;     // the ZIP64 end record's own size field
  bool damaged;              // the damaged-archive message, else both entries extract
};

// Two entries, "a.txt" as the case lays it out and a plain "b.txt" after
// it, then the ZIP64 end records: "b.txt" extracts only when the walk took
// the right sizes from the first entry's extra field and skipped its
// descriptor by the right length. Sizes that point past the file's end (or
// wrap around 2^64 with the descriptor added) are damage, as before.
TEST_F(LargeArchive, Zip64BlocksDescriptorsAndEndRecordsAreReadAsTheyAreLaidOut) {
  const std::vector<uint8_t> a(3000, 'a');
  auto record = [&](bool zip64, bool descriptor) {
    LocalRecord r;
    r.name = "a.txt", r.data = a, r.zip64 = zip64, r.descriptor = descriptor;
    return r;
  };
  LocalRecord other = record(true, false), inHeader = record(true, true), pastEnd = record(true, false),
              wraps = record(true, true);
  other.otherBlockFirst = true;
  inHeader.sizesInHeader = true;
  pastEnd.dataSize = 0x100000000ull;
  wraps.dataSize = ~uint64_t{0} - 8;
  const Zip64RecordCase cases[] = {
      {"ZIP64 block holds both sizes", record(true, false), 44, false},
      {"another block before the ZIP64 block", other, 44, false},
      {"ZIP64 entry with a 24-byte data descriptor", record(true, true), 44, false},
      {"plain entry with a 16-byte data descriptor", record(false, true), 44, false},
      {"sizes in the header beside a ZIP64 block: the descriptor is still 24 bytes", inHeader, 44, false},
      {"ZIP64 end record with extensible data", record(true, false), 60, false},
      {"ZIP64 size past the file's end", pastEnd, 44, true},
      {"ZIP64 size that wraps with its descriptor", wraps, 44, true},
      {"ZIP64 end record's size past the file's end", record(true, false), 0x7FFFFFFFFFFull, true},
  };
  for (const Zip64RecordCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStubAndHost();
    fs::remove_all(target_);
    LocalRecord b;
    b.name = "b.txt", b.data = {'b', 'b'}, b.zip64 = false;
    std::vector<uint8_t> zip = LocalRecordBytes(c.first);
    std::vector<uint8_t> second = LocalRecordBytes(b), end = Zip64EndRecords(c.zip64EndSize);
    zip.insert(zip.end(), second.begin(), second.end());
    size_t endRecords = zip.size();
    zip.insert(zip.end(), end.begin(), end.end());
    if (c.zip64EndSize > 44) zip.insert(zip.begin() + static_cast<long>(endRecords) + 56, 16, 'e');
    RunOutcome outcome = Extract(zip);
    if (c.damaged) {
      EXPECT_EQ(outcome.runCode, 2);
      ASSERT_FALSE(BoxTexts().empty());
      EXPECT_EQ(BoxTexts().back(), kZipDamaged);
      continue;
    }
    EXPECT_EQ(outcome.runCode, 0) << ::testing::PrintToString(BoxTexts());
    EXPECT_TRUE(ReadFile(target_ + "/a.txt") == a);
    EXPECT_TRUE(ReadFile(target_ + "/b.txt") == b.data);
  }
}

// ---- positions past 2 and 4 GiB ---------------------------------------------------

// Appends `bytes` to the file at `path`, after `hole` bytes that the file
// system keeps as a hole (nothing written).
void AppendAfterHole(const std::string& path, uint64_t hole, const std::vector<uint8_t>& bytes) {
  fs::resize_file(path, fs::file_size(path) + hole);
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PatchRecord(const std::string& path, unsigned field, uint32_t value, unsigned width = 4) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(kSyntheticRecordOffset + field);
  for (unsigned i = 0; i < width; i++) file.put(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct FarEntryCase {
  const char* what;
  uint64_t bigSize;      // the first entry's size: a hole the walk skips
  uint32_t volumeSize;   // 0: one file; else a set of two volumes cut at this size
};

// A stored ZIP64 entry of gigabytes (a hole in a sparse file) that already
// exists and is skipped at the overwrite question, and a small entry behind
// it: its header and data lie past 2 GiB in one file (where a signed 32-bit
// offset turns negative) or past 4 GiB in a volume set (where a 32-bit one
// wraps). The small entry extracts byte-exact.
TEST_F(LargeArchive, EntriesPastTwoAndFourGiBAreReached) {
  const FarEntryCase cases[] = {
      {"one file: the second entry past 3.75 GiB", 0xF0000000ull, 0},
      {"volume set: the second entry past 5 GiB, in the second volume", 0x140000000ull, 0xC0000000u},
  };
  for (const FarEntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStubAndHost();
    fs::remove_all(folder_);
    fs::create_directories(target_);
    WriteFile(target_ + "/big.bin", {'o', 'l', 'd'});
    HostQueueAnswers({IDNO});  // do not overwrite big.bin: its data is skipped
    LocalRecord big, small;
    big.name = "big.bin", big.dataSize = c.bigSize;
    small.name = "far.txt", small.data = std::vector<uint8_t>(5000, 'f');
    SyntheticSfx options;
    options.withStubCrc = false;  // the record is completed below
    options.withEndRecordCheck = false;
    options.archive = LocalRecordBytes(big, false);
    std::vector<uint8_t> head = MakeSyntheticSfx(options).bytes;
    std::vector<uint8_t> tail = LocalRecordBytes(small), end = Zip64EndRecords();
    tail.insert(tail.end(), end.begin(), end.end());
    uint64_t setSize = head.size() + c.bigSize + tail.size();
    WriteFile(exe_, head);
    if (c.volumeSize == 0) {
      AppendAfterHole(exe_, c.bigSize, tail);
    } else {
      fs::resize_file(exe_, c.volumeSize);
      std::string last = folder_ + "/setup.zip";
      WriteFile(last, {});
      AppendAfterHole(last, setSize - tail.size() - c.volumeSize, tail);
      PatchRecord(exe_, SfxConfigOffset::SfxFlags, SfxFlag::CrcAfterHeaders | SfxFlag::VolumeSet);
      PatchRecord(exe_, SfxConfigOffset::VolumeSize, c.volumeSize);
      PatchRecord(exe_, SfxConfigOffset::LastVolume, 2, 2);
      PatchRecord(exe_, SfxConfigOffset::LastVolumeSize, static_cast<uint32_t>(setSize - c.volumeSize));
    }
    RunOutcome outcome = Start();
    EXPECT_EQ(outcome.runCode, 0) << ::testing::PrintToString(BoxTexts());
    EXPECT_TRUE(ReadFile(target_ + "/far.txt") == small.data);
    EXPECT_EQ(ReadFile(target_ + "/big.bin").size(), 3u);
  }
}

// ---- volume sets -------------------------------------------------------------------

// Six entries of 300 to 2,800 bytes, stored and deflated, about 9 KB in all.
std::vector<uint8_t> SetArchive(const std::string& folder) {
  return PythonZip(folder,
                   "import random\nr = random.Random(7)\n"
                   "for i in range(6):\n"
                   "    data = bytes(r.randrange(256) for _ in range(300 + 500 * i))\n"
                   "    z.writestr('set/%d.bin' % i, data, zipfile.ZIP_STORED if i % 2 else zipfile.ZIP_DEFLATED)");
}

// The number of local headers (signature and fixed part) that a volume
// boundary cuts, in a set of `volumeSize` bytes per volume.
int HeadersCut(const std::vector<uint8_t>& bytes, uint32_t volumeSize) {
  int cut = 0;
  for (size_t at = 0; at + 30 <= bytes.size(); at++)
    if (memcmp(&bytes[at], "PK\3\4", 4) == 0 && at / volumeSize != (at + 29) / volumeSize) cut++;
  return cut;
}

// The set extracts byte-exact whatever the volume size, with records and
// data cut by volume boundaries; the start-up check reads only the sizes.
TEST_F(LargeArchive, VolumeSetsReadAsOneStream) {
  std::vector<uint8_t> zip = SetArchive(folder_);
  fs::create_directories(folder_ + "/py");
  ASSERT_EQ(Shell("cd " + folder_ + "/py && unzip -q ../py.zip"), 0);
  // One volume size cuts the third local header in its CRC field.
  SyntheticSfx plain;
  plain.archive = zip;
  std::vector<uint8_t> oneFile = MakeSyntheticSfx(plain).bytes;
  size_t third = 0;
  for (int found = 0; found < 3; third++) found += memcmp(&oneFile[third], "PK\3\4", 4) == 0;
  const uint32_t cutsThirdHeader = static_cast<uint32_t>(third - 1 + 14);
  int headersCut = 0;
  for (uint32_t volumeSize : {700u, 1024u, 4000u, cutsThirdHeader}) {
    SCOPED_TRACE(volumeSize);
    ResetStubAndHost();
    fs::remove_all(target_);
    SyntheticSfx options;
    options.archive = zip;
    options.volumeSize = volumeSize;
    std::vector<uint8_t> bytes = MakeSyntheticSfx(options).bytes;
    headersCut += HeadersCut(bytes, volumeSize);
    std::vector<std::string> volumes = SplitIntoVolumes(bytes, volumeSize, exe_);
    ASSERT_GE(volumes.size(), 3u);
    RunOutcome outcome = Start();
    EXPECT_EQ(outcome.runCode, 0) << ::testing::PrintToString(BoxTexts());
    EXPECT_EQ(outcome.filesUnzipped, 6u);
    for (int i = 0; i < 6; i++) {
      std::string name = "/set/" + std::to_string(i) + ".bin";
      EXPECT_TRUE(ReadFile(target_ + name) == ReadFile(folder_ + "/py" + name)) << name;
    }
    for (const std::string& volume : volumes) fs::remove(volume);
  }
  EXPECT_GT(headersCut, 0) << "no volume boundary fell inside a local header";
}

// A split archive may open with the spanning signature (PK 7 8) as its
// first-volume mark: a volume set passes over it there, and only there (a
// mark between entries is an invalid header); in an archive of one file it
// stays an invalid header.
TEST_F(LargeArchive, SplitMarkOpensOnlyAVolumeSet) {
  const char kInvalidHeader[] = "Invalid ZIP header.  Possible cause: file transfer error.";
  std::vector<uint8_t> zip = SetArchive(folder_);
  std::vector<uint8_t> marked = zip;
  marked.insert(marked.begin(), {'P', 'K', 7, 8});
  std::vector<uint8_t> markedBetween = zip;  // after the first local record
  size_t second = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8) + GetU32(zip, 18);
  markedBetween.insert(markedBetween.begin() + static_cast<long>(second), {'P', 'K', 7, 8});
  struct {
    const char* what;
    const std::vector<uint8_t>& archive;
    uint32_t volumeSize;
    bool extracts;
  } const cases[] = {
      {"volume set opening with the mark", marked, 1024, true},
      {"one file opening with the mark", marked, 0, false},
      {"volume set with the mark between entries", markedBetween, 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStubAndHost();
    fs::remove_all(target_);
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.path().stem() == "setup") fs::remove(entry.path());
    SyntheticSfx options;
    options.archive = c.archive;
    options.volumeSize = c.volumeSize;
    std::vector<uint8_t> bytes = MakeSyntheticSfx(options).bytes;
    if (c.volumeSize)
      SplitIntoVolumes(bytes, c.volumeSize, exe_);
    else
      WriteFile(exe_, bytes);
    RunOutcome outcome = Start();
    if (c.extracts) {
      EXPECT_EQ(outcome.runCode, 0) << ::testing::PrintToString(BoxTexts());
      EXPECT_EQ(outcome.filesUnzipped, 6u);
    } else {
      EXPECT_EQ(outcome.runCode, 2);
      EXPECT_EQ(BoxTexts(), std::vector<std::string>{kInvalidHeader});
    }
  }
}

struct BadVolumeCase {
  const char* what;
  void (*spoil)(const std::vector<std::string>& volumes);
  size_t named;          // the volume the message names
  bool missing;          // the missing-volume message, else the wrong-volume one
  bool unattended;
};

// A missing or wrong volume is found at start-up, before the dialog, named by
// its full path, and ends the program with exit code 2 whether or not the
// run is unattended; the only box is the error, never a question.
TEST_F(LargeArchive, MissingOrWrongVolumesAreNamedAtStartUp) {
  const BadVolumeCase cases[] = {
      {"a middle volume is missing", [](const auto& v) { fs::remove(v[2]); }, 2, true, false},
      {"the last volume is missing", [](const auto& v) { fs::remove(v.back()); }, 5, true, false},
      {"the last volume is missing, unattended", [](const auto& v) { fs::remove(v.back()); }, 5, true, true},
      {"a middle volume is a byte longer",
       [](const auto& v) { std::ofstream(v[1], std::ios::binary | std::ios::app).put('x'); }, 1, false, false},
      {"the last volume is a byte shorter",
       [](const auto& v) { fs::resize_file(v.back(), fs::file_size(v.back()) - 1); }, 5, false, true},
      {"the program is shorter than its volume", [](const auto& v) { fs::resize_file(v[0], 1000); }, 0, false,
       false},
  };
  std::vector<uint8_t> zip = SetArchive(folder_);
  for (const BadVolumeCase& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStubAndHost();
    fs::remove_all(target_);
    for (const auto& entry : fs::directory_iterator(folder_))
      if (entry.path().stem() == "setup") fs::remove(entry.path());
    SyntheticSfx options;
    options.archive = zip;
    options.volumeSize = 2000;
    if (c.unattended) options.flags |= SfxFlag::AutoUnzip;
    std::vector<std::string> volumes = SplitIntoVolumes(MakeSyntheticSfx(options).bytes, 2000, exe_);
    ASSERT_EQ(volumes.size(), 6u);
    c.spoil(volumes);
    RunOutcome outcome = Start();
    EXPECT_EQ(outcome.exitCode, 2u);
    EXPECT_EQ(HostMainDialogRuns(), 0);
    std::string expected =
        c.missing ? "Cannot find " + volumes[c.named] +
                        ", a part of this self-extractor. Keep all of its parts in one folder and try again."
                  : volumes[c.named] +
                        " is not the part of this self-extractor that belongs here. Download it again and keep all "
                        "of its parts in one folder.";
    ASSERT_EQ(BoxTexts(), std::vector<std::string>{expected});
    EXPECT_EQ(HostMessageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_FALSE(fs::exists(target_));
  }
}

// A volume taken away after the start-up check (between the check and the
// run) is named when the run reaches it, and the run ends with exit code 2;
// the entries before it stay extracted. The set is larger than the 64 KiB
// the read-ahead block holds, which start-up fills from the first volumes.
TEST_F(LargeArchive, VolumeRemovedDuringTheRunIsNamedWhenReached) {
  SyntheticSfx options;
  options.archive = PythonZip(folder_,
                              "import random\nr = random.Random(8)\n"
                              "for i in range(8): z.writestr('set/%d.bin' % i, bytes(r.randrange(256) for _ in "
                              "range(30000)))");
  options.volumeSize = 30000;
  std::vector<std::string> volumes = SplitIntoVolumes(MakeSyntheticSfx(options).bytes, 30000, exe_);
  ASSERT_EQ(volumes.size(), 9u);
  HostSetModulePath(exe_);
  int runCode = -1;
  HostSetMainDialogHandler([&] {
    snprintf(Sfx.TargetFolder, sizeof Sfx.TargetFolder, "%s", target_.c_str());
    fs::remove(volumes[6]);
    runCode = RunExtraction();
  });
  std::string tail;
  StartSelfExtractor(nullptr, tail.data());
  EXPECT_EQ(runCode, 2);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Cannot find " + volumes[6] +
                                                 ", a part of this self-extractor. Keep all of its parts in one "
                                                 "folder and try again."});
  EXPECT_TRUE(fs::exists(target_ + "/set/0.bin"));
}

}  // namespace
