// Laying out a self-extractor (see sfx_writer.h).
#include "builder/sfx_writer.h"

#include "archive/decryption.h"
#include "base/sfx_state.h"
#include "builder/pe_image.h"
#include "builder/zip_writer.h"
#include "container/integrity.h"
#include "container/sfx_config.h"
#include "container/sfx_image.h"
#include "platform/host/sfx_record_locator.h"
#include "util/crc32.h"

#include <cstdio>
#include <cstring>

namespace {


// The credit text the stub does not show; kept for tools that list it.
const char kCreditText[] = "Dravik Self-Extractor";

// Succeeds when the text's byte count is at most `limit`. Otherwise it names the option and both
// sizes in *error: a 300-byte --folder against a limit of 260 gives "--folder is 300 bytes; the
// limit is 260".
bool CheckLimit(const std::string& text, unsigned limit, const char* option, std::string* error) {
  if (text.size() <= limit) return true;
  *error = std::string(option) + " is " + std::to_string(text.size()) + " bytes; the limit is " +
           std::to_string(limit);
  return false;
}

// The 12 bytes in front of an encrypted entry's data: random, but for the
// last, which lets the self-extractor check the password: the CRC's high
// byte, or the time's for an entry whose CRC follows in a descriptor.
std::vector<uint8_t> EncryptionHeader(const ZipEntry& entry) {
  // The header has kEncryptionHeaderSize bytes. Byte 11 is overwritten below, so only the bytes
  // before it keep the random values.
  std::vector<uint8_t> header(kEncryptionHeaderSize);
  FILE* random = fopen("/dev/urandom", "rb");
  // When /dev/urandom cannot be opened or gives fewer bytes than asked, every byte is filled from
  // rand() instead.
  if (!random || fread(header.data(), 1, header.size(), random) != header.size()) {
    for (size_t i = 0; i < header.size(); i++) header[i] = static_cast<uint8_t>(rand());
  }
  if (random) fclose(random);
  // Worked example: an entry with crc32 0x1A2B3C4D gets 0x1A here. One with a descriptor and
  // modTime 0x7B21 gets 0x7B.
  header[11] = entry.hasDescriptor ? static_cast<uint8_t>(entry.modTime >> 8) : static_cast<uint8_t>(entry.crc32 >> 24);
  return header;
}

// The longest the run command can become in the stub, where each {folder}
// becomes a folder of up to 260 characters.
size_t LongestRunCommandLine(const std::string& run) {
  // Counts placeholders that do not overlap, resuming the search just past each one found. A run
  // of n bytes holding two placeholders gives n + 2 × (kFolderTextLimit −
  // kFolderPlaceholderLength).
  size_t placeholders = 0;
  for (size_t at = run.find(kFolderPlaceholder); at != std::string::npos;
       at = run.find(kFolderPlaceholder, at + kFolderPlaceholderLength))
    placeholders++;
  return run.size() + placeholders * (kFolderTextLimit - kFolderPlaceholderLength);
}

// Resource sections hold initialised, readable data.
constexpr uint32_t kResourceSectionCharacteristics = 0x40000040;
constexpr char kResourceSectionName[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};

}  // namespace

// The stub carries no resources of its own; a --stub that does keeps its old
// section, unused, since only the directory entry counts.
bool StubWithResources(const std::vector<uint8_t>& stub, const PublisherResources& resources,
                       std::vector<uint8_t>* image_ret, PeLayout* layout, std::string* error) {
  // The stub's layout is read first so that NextSectionRva knows where the added section will go.
  if (!ReadPeLayout(stub, layout, error)) return false;
  std::vector<uint8_t>& image = *image_ret;
  image = stub;
  // The RVA is fixed before the section is written, because WriteResourceSection is given the
  // address the section will take.
  uint32_t rva = NextSectionRva(*layout);
  std::vector<uint8_t> section = WriteResourceSection(PublisherResourceItems(resources, layout->arch), rva);
  AppendSection(image, *layout, kResourceSectionName, kResourceSectionCharacteristics, section);
  if (!SetDataDirectory(image, *layout, kResourceDirectory, rva, static_cast<uint32_t>(section.size()))) {
    *error = "unusable stub: its header has no resource directory entry";
    return false;
  }
  // The layout is read again from the grown image, so later steps such as PayloadOffset and
  // AddSectionHeader see the resource section.
  return ReadPeLayout(image, layout, error);
}

bool MakeConfigBlock(const SfxSettings& s, std::vector<uint8_t>* block, std::string* error) {
  // The checks run in the order folder, prompt, caption, info, run and stop at the first failure,
  // so *error names only that option.
  if (!CheckLimit(s.folder, kFolderTextLimit, "--folder", error) ||
      !CheckLimit(s.prompt, kPromptTextLimit, "--prompt", error) ||
      !CheckLimit(s.caption, kCaptionTextLimit, "--caption", error) ||
      !CheckLimit(s.info, kInfoTextLimit, "--info", error) || !CheckLimit(s.run, kRunCommandTextLimit, "--run", error))
    return false;
  // A run text within its own limit can still be refused here once each {folder} is counted at
  // full folder length.
  if (LongestRunCommandLine(s.run) > kRunCommandLineLimit) {
    *error = "--run with each {folder} as a folder of 260 characters would take " +
             std::to_string(LongestRunCommandLine(s.run)) + " bytes; the limit is " +
             std::to_string(kRunCommandLineLimit);
    return false;
  }
  // The texts go into the block in this fixed order, with the credit text always second.
  std::vector<std::string> texts = {s.folder, std::string(kCreditText), s.prompt, s.caption, s.info};
  if (!s.run.empty()) texts.push_back(s.run);  // files without a program keep their five texts
  block->clear();
  for (const std::string& text : texts) {
    // A NUL inside a text would end it early in this NUL-separated block and shift every later
    // text.
    if (text.find('\0') != std::string::npos) {
      *error = "a text holds a NUL byte";
      return false;
    }
    block->insert(block->end(), text.begin(), text.end());
    block->push_back(0);
  }
  // The total includes each text's NUL. With only the credit text set (21 bytes), the block is 22
  // + 4 = 26 bytes.
  if (block->size() > kConfigBlockMaxSize) {
    *error = "the texts take " + std::to_string(block->size()) + " bytes together; the limit is " +
             std::to_string(kConfigBlockMaxSize);
    return false;
  }
  return true;
}

// `end` must not exceed bytes.size(). Scans every offset, looking at the 32-bit value only where
// the bytes "PK" start, and reports the lowest offset that matches the table.
std::string FindZipSignature(const std::vector<uint8_t>& bytes, size_t end) {
  static const std::pair<uint32_t, const char*> kSignatures[] = {
      {0x04034B50, "local header"},     {0x02014B50, "central header"},       {0x06054B50, "end record"},
      {0x05054B50, "digital signature"}, {0x30304B50, "spanning marker"},      {0x08074B50, "spanning signature"}};
  // `at + 4 <= end` keeps every four-byte read inside [0, end).
  for (size_t at = 0; at + 4 <= end; at++) {
    if (bytes[at] != 'P' || bytes[at + 1] != 'K') continue;
    uint32_t value = GetLe32(&bytes[at]);
    for (const auto& [signature, name] : kSignatures)
      if (value == signature) return std::string(name) + " signature at offset " + std::to_string(at);
  }
  return "";
}

// Because EncryptEntry sets kFlagEncryptedEntry, a second call on the same entry leaves it
// unchanged. Folder entries are never encrypted.
bool NeedsEncryption(const ZipEntry& entry) {
  return !(entry.flags & kFlagEncryptedEntry) && !IsFolderEntry(entry);
}

void EncryptEntry(ZipEntry& entry, const std::string& password) {
  if (!NeedsEncryption(entry)) return;
  // The CRC table is built first, since the key updates of traditional ZIP encryption use CRC-32.
  BuildCrcTable();
  std::vector<uint8_t> plain = EncryptionHeader(entry);
  plain.insert(plain.end(), entry.data.begin(), entry.data.end());
  entry.data = std::vector<uint8_t>();  // freed before the encryption runs over its copy
  InitKeys(password.c_str());
  // Each byte is XORed with the current key-stream byte before the keys are updated with the
  // plaintext byte. The header is encrypted first, so the keys that reach the data already depend
  // on it.
  for (uint8_t& byte : plain) {
    uint8_t p = byte;
    byte = p ^ KeyStreamByte();
    UpdateKeys(p);
  }
  entry.data = std::move(plain);
  // The flag is set only after the data is replaced, so NeedsEncryption turns false for this
  // entry.
  entry.flags |= kFlagEncryptedEntry;
}

void EncryptEntries(ZipArchive& archive, const std::string& password) {
  for (ZipEntry& entry : archive.entries) EncryptEntry(entry, password);
}

bool BeginImageHead(const std::vector<uint8_t>& stub, const SfxSettings& settings, ImageHead* head,
                    std::string* error) {
  if (!StubWithResources(stub, settings.resources, &head->image, &head->layout, error)) return false;
  // The record the stub will read is the one in its own sections; the stub
  // CRC zeroes the first marker in the file, so that must be the same one.
  long recordAt = LocateSfxRecord(stub.data(), stub.size());
  if (recordAt < 0) {
    *error = "unusable stub: no configuration record in its sections, or more than one";
    return false;
  }
  if (FindSfxMarker(stub.data(), static_cast<DWORD>(stub.size()), SfxImage.Config.SfxMarker) != recordAt) {
    *error = "unusable stub: a copy of the record's marker stands before the record";
    return false;
  }
  // The whole stub is searched. A ZIP signature anywhere in it could be taken for part of the
  // archive that follows.
  std::string signature = FindZipSignature(stub, stub.size());
  if (!signature.empty()) {
    *error = "unusable stub: it holds a ZIP " + signature;
    return false;
  }
  if (!MakeConfigBlock(settings, &head->block, error)) return false;
  head->recordAt = static_cast<size_t>(recordAt);
  head->configAt = PayloadOffset(head->layout);
  // Example: configAt 0x5000 and a 300-byte block with 512-byte file alignment give archiveAt
  // 0x5200.
  head->archiveAt = head->configAt + AlignedRawSize(head->layout, head->block.size());
  return true;
}

std::string SingleFileRefusal(uint64_t fileSize) {
  return "the self-extractor would be " + std::to_string(fileSize) + " bytes, more than the " +
         std::to_string(kSingleFileLimit) + " a Windows program can be: build it as a volume set with --volume-size " +
         "(such as --volume-size 2G)";
}

bool CheckImageSize(const ImageHead& head, uint64_t archiveSize, std::string* error) {
  // The sum is taken in 64 bits, and a file of exactly kSingleFileLimit bytes passes. With
  // archiveAt 0x5200, an archive of 0xFFFFADFF bytes fits, but one of 0xFFFFAE00 does not.
  if (head.archiveAt + archiveSize <= kSingleFileLimit) return true;
  *error = SingleFileRefusal(head.archiveAt + archiveSize);
  return false;
}

bool FinishImageHead(ImageHead& head, const SfxSettings& settings, const ArchivePlaced& archive, std::string* error) {
  // The size is refused before any byte of the head is built.
  if (!CheckImageSize(head, archive.size, error)) return false;
  std::vector<uint8_t>& image = head.bytes;
  image = head.image;
  AddSectionHeader(image, head.layout, kPayloadSectionName, kPayloadSectionCharacteristics,
                   static_cast<uint32_t>(head.block.size()));
  image.insert(image.end(), head.block.begin(), head.block.end());
  // After this, `bytes` is exactly archiveAt long: the block, then zeros up to the archive.
  image.resize(head.archiveAt, 0);
  // r is the record's offset as located in the stub. `image` starts with the stub's bytes, so the
  // same offset holds in it.
  size_t r = head.recordAt;
  const VolumeFacts& volumes = archive.volumes;
  SetLe32(image, r + SfxConfigOffset::ArchiveOffset, head.archiveAt);
  SetLe32(image, r + SfxConfigOffset::ConfigBlockOffset, head.configAt);
  SetLe32(image, r + SfxConfigOffset::EndRecordOffset, static_cast<uint32_t>(archive.endRecordAt));
  // A 64-bit total is stored in two halves: 0x140000000 (5 GiB) becomes 0x40000000 low and 1 high.
  SetLe32(image, r + SfxConfigOffset::TotalSize, static_cast<uint32_t>(archive.totalSize));
  SetLe32(image, r + SfxConfigOffset::TotalSizeHigh, static_cast<uint32_t>(archive.totalSize >> 32));
  // VolumeSet is added whenever the archive spans volumes, on top of the flags the options chose.
  SetLe32(image, r + SfxConfigOffset::SfxFlags, settings.flags | (volumes.count ? SfxFlag::VolumeSet : 0));
  SetLe16(image, r + SfxConfigOffset::LastVolume, volumes.count);
  SetLe32(image, r + SfxConfigOffset::VolumeSize, volumes.size);
  SetLe32(image, r + SfxConfigOffset::LastVolumeSize, volumes.lastSize);
  SetLe16(image, r + SfxConfigOffset::Finalised, 0xFFFF);
  SetLe32(image, r + SfxConfigOffset::EntryPointRva, head.layout.entryPoint);
  // StubCrc is zeroed before the CRC runs, so the CRC covers a zero field. It is replaced below
  // when the check is on.
  SetLe32(image, r + SfxConfigOffset::StubCrc, 0);

  // Only the bytes before the archive are searched, since the archive itself holds signatures.
  std::string signature = FindZipSignature(image, head.archiveAt);
  if (!signature.empty()) {
    *error = "a text or resource would put a ZIP " + signature + " before the archive";
    return false;
  }
  bool afterHeaders = (settings.flags & SfxFlag::CrcAfterHeaders) != 0;
  if (settings.stubCrc) {
    // The CRC runs over a copy because ComputeStubCrc writes into the bytes it is given, while
    // `image` must keep the record's marker.
    std::vector<uint8_t> copy(image);
    uint32_t crc = 0;
    BuildCrcTable();
    if (!ComputeStubCrc(copy.data(), head.archiveAt, afterHeaders, SfxImage.Config.SfxMarker, &crc)) {
      *error = "unusable stub: its CRC range is empty";
      return false;
    }
    SetLe32(image, r + SfxConfigOffset::StubCrc, crc);
  }
  // The checksum lies in the image header: it can be computed last only when
  // the stub CRC leaves the header out.
  if (afterHeaders || !settings.stubCrc) {
    // Starts from the archive's partial sum, so the head's bytes at offset 0 complete the sum over
    // the whole file of archiveAt + size bytes.
    PeChecksum checksum = archive.checksum;
    checksum.Add(image.data(), image.size(), 0);  // its own field is still 0 here
    SetLe32(image, PeChecksumAt(head.layout), checksum.Value(head.archiveAt + archive.size));
  }
  return true;
}

bool LayOutImage(const std::vector<uint8_t>& stub, const SfxSettings& settings, const ArchiveMaker& makeArchive,
                 uint64_t totalSize, std::vector<uint8_t>* out, uint32_t* archiveAt_ret, std::string* error) {
  ImageHead head;
  if (!BeginImageHead(stub, settings, &head, error)) return false;
  // The archive is made only now, once its file offset is known, so WriteZip can record offsets
  // counted from the file's start.
  PayloadArchive archive = makeArchive(head.archiveAt);
  ArchivePlaced placed;
  placed.size = archive.bytes.size();
  placed.endRecordAt = archive.endRecordAt;
  placed.totalSize = totalSize;
  // The archive's bytes are summed at their file offsets, starting at archiveAt. `placed.volumes`
  // stays at count 0, which marks a single file.
  placed.checksum.Add(archive.bytes.data(), archive.bytes.size(), head.archiveAt);
  if (!FinishImageHead(head, settings, placed, error)) return false;
  *out = std::move(head.bytes);
  // The file is the head's archiveAt bytes followed directly by the archive.
  out->insert(out->end(), archive.bytes.begin(), archive.bytes.end());
  *archiveAt_ret = head.archiveAt;
  return true;
}

bool LayOutSelfExtractor(const std::vector<uint8_t>& stub, const ZipArchive& archive, const SfxSettings& settings,
                         std::vector<uint8_t>* out, std::string* error) {
  uint64_t totalSize = 0;
  // The uncompressed sizes are summed in 64 bits, which FinishImageHead splits across TotalSize
  // and TotalSizeHigh.
  for (const ZipEntry& entry : archive.entries) totalSize += entry.uncompressedSize;
  auto makeArchive = [&](uint32_t archiveAt) {
    PayloadArchive made;
    made.bytes = WriteZip(archive, archiveAt, &made.endRecordAt);
    return made;
  };
  uint32_t archiveAt;
  return LayOutImage(stub, settings, makeArchive, totalSize, out, &archiveAt, error);
}
