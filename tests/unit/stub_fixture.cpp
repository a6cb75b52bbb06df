// Synthetic self-extractors and test housekeeping (see stub_fixture.h).
#include "stub_fixture.h"

#include "archive/stored_texts.h"
#include "base/sfx_state.h"
#include "container/integrity.h"
#include "container/message_table.h"
#include "container/sfx_image.h"
#include "platform/host/host_control.h"
#include "util/crc32.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Builds synthetic self-extractor images in memory and handles test housekeeping. MakeSyntheticSfx
// lays out a minimal MZ/PE header with one section, filler "code", the record starting with the
// marker, an optional config block of texts, and an archive. It then fills the record fields and,
// last of all, the stub CRC, because the CRC is taken over a copy of everything before the
// archive, record included. The integer writers store little-endian values without bounds checks,
// so callers must keep `at` inside the vector. ResetStubAndHost gives each test fresh host and
// state with the message table loaded, and MakeTempFolder's folders are removed at process exit.
void PutU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = value & 0xFF;
  bytes[at + 1] = value >> 8;
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; i++) bytes[at + i] = (value >> (8 * i)) & 0xFF;
}

// The top byte is widened to uint32_t before its 24-bit shift, so a byte of 0x80 or more cannot
// shift into an int's sign bit.
uint32_t GetU32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

SyntheticLayout MakeSyntheticSfx(const SyntheticSfx& options) {
  SyntheticLayout layout;
  std::vector<uint8_t>& b = layout.bytes;
  // Zeroed up to the record, then headers and filler are written over it.
  b.assign(kSyntheticRecordOffset, 0);
  b[0] = 'M';
  b[1] = 'Z';
  PutU32(b, kLfanewOffset, kSyntheticLfanew);
  memcpy(&b[kSyntheticLfanew], "PE\0\0", 4);
  PutU32(b, kSyntheticLfanew + kEntryPointOffsetInHeader, kSyntheticEntryPoint);
  if (options.pe32Plus) PutU16(b, kSyntheticLfanew + kOptionalMagicOffsetInHeader, kPe32PlusMagic);
  uint32_t headerSize = options.pe32Plus ? kPe32PlusImageHeaderSize : kPe32ImageHeaderSize;
  // Filler runs from the end of the image header to the record, truncated to a byte: at i = 300 it
  // is 2100 & 0xFF = 52.
  for (uint32_t i = kSyntheticLfanew + headerSize; i < kSyntheticRecordOffset; i++)
    b[i] = static_cast<uint8_t>(i * 7);  // the stub's "code"
  // The file header: i386 with a PE32 optional header of 224 bytes (x86-64
  // with a PE32+ one of 240), one section; the one section holds the "code"
  // and the record, as a loader maps it.
  const uint32_t fileHeader = kSyntheticLfanew + 4, sectionTable = kSyntheticLfanew + headerSize;
  PutU16(b, fileHeader, options.pe32Plus ? 0x8664 : 0x14C);
  PutU16(b, fileHeader + 2, 1);
  // SizeOfOptionalHeader is the image header minus the 4-byte signature and the 20-byte file
  // header: 248 gives 224 and 264 gives 240.
  PutU16(b, fileHeader + 16, static_cast<uint16_t>(headerSize - 4 - 20));
  const uint32_t sectionSize = kSyntheticRecordOffset + SfxConfigOffset::RecordSize - kSyntheticSectionOffset;
  memcpy(&b[sectionTable], ".data\0\0\0", 8);
  PutU32(b, sectionTable + 8, sectionSize);                // VirtualSize
  PutU32(b, sectionTable + 12, 0x1000);                    // VirtualAddress
  PutU32(b, sectionTable + 16, sectionSize);               // SizeOfRawData
  PutU32(b, sectionTable + 20, kSyntheticSectionOffset);  // PointerToRawData

  b.resize(kSyntheticRecordOffset + SfxConfigOffset::RecordSize, 0);
  memcpy(&b[kSyntheticRecordOffset], SfxImage.Config.SfxMarker, kSfxMarkerSize);

  layout.configBlockOffset = static_cast<uint32_t>(b.size());
  // Each text keeps its terminating NUL, so an empty text still takes one zero byte.
  for (const std::string& text : options.texts) b.insert(b.end(), text.c_str(), text.c_str() + text.size() + 1);
  const std::string& run = options.runCommand;
  if (!run.empty()) b.insert(b.end(), run.c_str(), run.c_str() + run.size() + 1);
  b.insert(b.end(), options.blockPadding, 0);
  layout.archiveOffset = static_cast<uint32_t>(b.size());
  std::vector<uint8_t> archive = options.archive;
  // The default archive is a bare 22-byte end record.
  if (archive.empty()) archive = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Scans back from the last position a signature can start at; if none is found, index 0 is used.
  // The archive needs at least 4 bytes.
  size_t end = archive.size() - 4;
  while (end > 0 && memcmp(&archive[end], "PK\5\6", 4) != 0) end--;
  layout.endRecordOffset = layout.archiveOffset + static_cast<uint32_t>(end);
  b.insert(b.end(), archive.begin(), archive.end());

  auto field = [&](unsigned offset) { return kSyntheticRecordOffset + offset; };
  PutU32(b, field(SfxConfigOffset::ArchiveOffset), layout.archiveOffset);
  PutU32(b, field(SfxConfigOffset::ConfigBlockOffset), options.withConfigBlock ? layout.configBlockOffset : 0);
  PutU32(b, field(SfxConfigOffset::EndRecordOffset), options.withEndRecordCheck ? layout.endRecordOffset : 0);
  PutU32(b, field(SfxConfigOffset::SfxFlags), options.flags);
  PutU16(b, field(SfxConfigOffset::Finalised), options.finalised ? 0xFFFF : 0);
  PutU32(b, field(SfxConfigOffset::EntryPointRva), kSyntheticEntryPoint);
  PutU32(b, field(SfxConfigOffset::TotalSize), options.totalSize);
  PutU32(b, field(SfxConfigOffset::TotalSizeHigh), options.totalSizeHigh);
  // The volume count rounds up: 1000 bytes at 400 per volume gives 3 volumes, with 1000 - 800 =
  // 200 bytes in the last.
  if (options.volumeSize) {
    uint64_t size = b.size(), volumes = (size + options.volumeSize - 1) / options.volumeSize;
    PutU32(b, field(SfxConfigOffset::SfxFlags), options.flags | SfxFlag::VolumeSet);
    PutU32(b, field(SfxConfigOffset::EndRecordOffset), 0);
    PutU32(b, field(SfxConfigOffset::VolumeSize), options.volumeSize);
    PutU16(b, field(SfxConfigOffset::LastVolume), static_cast<uint16_t>(volumes));
    PutU32(b, field(SfxConfigOffset::LastVolumeSize), static_cast<uint32_t>(size - (volumes - 1) * options.volumeSize));
  }
  // Must come after every other record write, since the copy covers the record; abort() stops the
  // run rather than leave a wrong CRC in place.
  if (options.withStubCrc) {
    std::vector<uint8_t> copy(b.begin(), b.begin() + layout.archiveOffset);
    uint32_t crc = 0;
    BuildCrcTable();
    bool afterHeaders = (options.flags & SfxFlag::CrcAfterHeaders) != 0;
    if (!ComputeStubCrc(copy.data(), layout.archiveOffset, afterHeaders, SfxImage.Config.SfxMarker, &crc))
      abort();
    PutU32(b, field(SfxConfigOffset::StubCrc), crc);
  }
  return layout;
}

std::vector<std::string> SplitIntoVolumes(const std::vector<uint8_t>& bytes, uint32_t volumeSize,
                                          const std::string& exePath) {
  std::string stem = exePath.substr(0, exePath.rfind('.'));
  size_t volumes = (bytes.size() + volumeSize - 1) / volumeSize;
  std::vector<std::string> paths;
  for (size_t n = 1; n <= volumes; n++) {
    char extension[16];
    // Three volumes are named .exe, .z02 and .zip. Without a '.', rfind gives npos and the whole
    // path is used as the stem.
    snprintf(extension, sizeof extension, n == 1 ? ".exe" : n == volumes ? ".zip" : ".z%02zu", n);
    paths.push_back(stem + extension);
    size_t from = (n - 1) * volumeSize, to = std::min(bytes.size(), from + volumeSize);
    WriteFile(paths.back(), std::vector<uint8_t>(bytes.begin() + from, bytes.begin() + to));
  }
  return paths;
}

std::string MakeTempFolder() {
  // Made once, on the heap, and never freed, so the list still exists when the atexit handler
  // deletes every folder in it.
  static std::vector<std::string>* made = [] {
    auto* list = new std::vector<std::string>;
    atexit([] {
      for (const std::string& path : *made) std::filesystem::remove_all(path);
    });
    return list;
  }();
  char pattern[] = "/tmp/dravik-unit-XXXXXX";
  std::string path = mkdtemp(pattern);
  made->push_back(path);
  return path;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void ResetStubAndHost() {
  HostReset();
  Sfx = SfxState{};
  // Most stub code shows texts from the table, which start-up unpacks with
  // the decoder; tests of that code start from the same state.
  static std::vector<BYTE> window(kSlideWindowAlloc);
  Sfx.SlideWindow = window.data();
  LoadMessageTable();
  Sfx.SlideWindow = nullptr;
}

std::string ShownInBoxes(const std::string& path) {
  // Paths under 200 characters pass through unchanged; longer ones become the first 60, "..." and
  // the last 136, which is 199 characters.
  if (path.size() < 200) return path;
  return path.substr(0, 60) + "..." + path.substr(path.size() - 136);
}
