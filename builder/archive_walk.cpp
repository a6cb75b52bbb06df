// Walking the local records as the stub does (see archive_walk.h).
//
// Format notes, as the stub's walk has them: each record is known by its
// signature; a local header is followed by its name, extra field and data
// (and a data descriptor when flag bit 3 is set: 16 bytes, 24 for an entry
// whose local header has a ZIP64 extra field, its sizes 8 bytes each); a
// header's size that holds 0xFFFFFFFF has its value in the ZIP64 extra
// field, which then holds both sizes, uncompressed first; a folder entry's
// data is skipped only when its uncompressed size is 0; central headers are
// skipped; the end record, the ZIP64 end record or the digital signature
// ends the walk; the temporary spanning marker is four bytes to step over,
// and so is the split marker (PK 07 08) at the start of a volume set's
// archive. Everything else is an invalid header.
//
// Trust: the file is untrusted; every length is checked against what is
// left of the file, so the walk only moves forward.
#include "builder/archive_walk.h"

#include "builder/zip_model.h"
#include "builder/zip_reader.h"

#include <map>

namespace {

constexpr uint32_t kDigitalSignatureSignature = 0x05054B50;
constexpr uint32_t kSpanMarkerSignature = 0x30304B50;
constexpr uint32_t kSplitMarkerSignature = 0x08074B50;
constexpr unsigned kSignatureSize = 4;

std::string Offset(uint64_t at) { return "offset " + std::to_string(at); }

bool IsFolderName(const std::string& name) { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }

// The local header's sizes where they hold the ZIP64 marker, from its
// ZIP64 extra field; false when that field is missing or short. *zip64_ret
// says whether the header has one at all (its descriptor is then 24 bytes).
bool TakeLocalZip64Sizes(const uint8_t* extra, size_t length, WalkedEntry* entry, bool* zip64_ret) {
  *zip64_ret = false;
  bool marked = entry->compressedSize == kZip64Marker32 || entry->uncompressedSize == kZip64Marker32;
  for (size_t at = 0; at + 4 <= length;) {
    uint16_t id = GetLe16(extra + at), size = GetLe16(extra + at + 2);
    if (at + 4 + size > length) break;
    if (id == kZip64ExtraId) {
      *zip64_ret = true;
      if (!marked) return true;
      if (size < 16) return false;
      if (entry->uncompressedSize == kZip64Marker32) entry->uncompressedSize = GetLe64(extra + at + 4);
      if (entry->compressedSize == kZip64Marker32) entry->compressedSize = GetLe64(extra + at + 12);
      return true;
    }
    at += 4 + size;
  }
  return !marked;
}

}  // namespace

bool WalkLocalRecords(const ByteSource& file, uint64_t archiveAt, std::vector<WalkedEntry>* entries_ret,
                      std::string* error_ret) {
  auto fail = [&](const std::string& why) {
    *error_ret = why;
    return false;
  };
  ByteWindow window(file, ByteWindow::kRecordReadAhead);
  entries_ret->clear();
  uint64_t at = archiveAt;
  const uint8_t* h;
  for (;;) {
    if (!window.Fetch(at, kSignatureSize, &h)) return fail("the records end at " + Offset(at) + " before an end record");
    uint32_t signature = GetLe32(h);
    if (signature == kEndRecordSignature || signature == kZip64EndRecordSignature ||
        signature == kDigitalSignatureSignature)
      return true;
    if (signature == kSpanMarkerSignature || (signature == kSplitMarkerSignature && at == archiveAt)) {
      at += kSignatureSize;
    } else if (signature == kCentralHeaderSignature) {
      if (!window.Fetch(at, kCentralHeaderSize, &h)) return fail("a central header is cut short at " + Offset(at));
      at += kCentralHeaderSize + GetLe16(h + 28) + GetLe16(h + 30) + GetLe16(h + 32);
    } else if (signature == kLocalHeaderSignature) {
      if (!window.Fetch(at, kLocalHeaderSize, &h)) return fail("a local header is cut short at " + Offset(at));
      WalkedEntry entry{at, "", GetLe32(h + 14), GetLe32(h + 18), GetLe32(h + 22)};
      uint16_t flags = GetLe16(h + 6), nameLength = GetLe16(h + 26), extraLength = GetLe16(h + 28);
      uint64_t dataAt = at + kLocalHeaderSize + nameLength + extraLength;
      if (!window.Fetch(at, size_t{kLocalHeaderSize} + nameLength, &h)) return fail("a local name is cut short at " + Offset(at));
      entry.name.assign(reinterpret_cast<const char*>(h + kLocalHeaderSize), nameLength);
      bool zip64 = false;
      if (!window.Fetch(at, size_t{kLocalHeaderSize} + nameLength + extraLength, &h) ||
          !TakeLocalZip64Sizes(h + kLocalHeaderSize + nameLength, extraLength, &entry, &zip64))
        return fail("the local extra field of \"" + entry.name + "\" is cut short or lacks its ZIP64 sizes");
      bool dataSkipped = !IsFolderName(entry.name) || entry.uncompressedSize == 0;
      uint64_t data = dataSkipped ? entry.compressedSize : 0;
      uint64_t descriptor = (flags & kFlagDescriptor) ? (zip64 ? kZip64DescriptorSize : kDescriptorSize) : 0;
      if (!file.Has(dataAt, data) || !file.Has(dataAt + data, descriptor))
        return fail("the record of \"" + entry.name + "\" runs past the file's end");
      entries_ret->push_back(std::move(entry));
      at = dataAt + data + descriptor;
    } else {
      return fail("an invalid header at " + Offset(at));
    }
  }
}

bool CompareWalkWithDirectory(const SharedBytes& file, const std::vector<uint64_t>& volumeStarts, uint64_t archiveAt,
                              std::string* difference_ret) {
  std::vector<WalkedEntry> walked;
  std::string error;
  if (!WalkLocalRecords(*file, archiveAt, &walked, &error)) {
    *difference_ret = "walking the local records: " + error;
    return false;
  }
  ZipArchive directory;
  if (!ReadZip(file, volumeStarts, &directory, &error)) {
    *difference_ret = "reading the central directory: " + error;
    return false;
  }
  if (directory.commentMissing) {
    uint64_t missing = directory.commentMissing;
    *difference_ret = "the comment of its end record (at " + Offset(directory.endRecordAt) + ") runs " +
                      std::to_string(missing) + (missing == 1 ? " byte" : " bytes") +
                      " past the end of the file: it is cut short";
    return false;
  }
  std::map<uint64_t, const WalkedEntry*> walkedAt;
  for (const WalkedEntry& entry : walked) walkedAt[entry.localAt] = &entry;
  for (const ZipEntry& listed : directory.entries) {
    auto found = walkedAt.find(listed.localAt);
    std::string where = "\"" + listed.name + "\" at " + Offset(listed.localAt);
    if (found == walkedAt.end()) {
      *difference_ret = "the central directory lists " + where + ", which the local records walked from " +
                        Offset(archiveAt) + " never reach";
      return false;
    }
    const WalkedEntry& local = *found->second;
    if (local.name != listed.name || local.crc32 != listed.crc32 || local.compressedSize != StoredSize(listed) ||
        local.uncompressedSize != listed.uncompressedSize) {
      *difference_ret = "the central directory lists " + where + ", but the local record there is \"" + local.name +
                        "\" with another name, CRC-32 or size";
      return false;
    }
  }
  if (walked.size() != directory.entries.size()) {
    *difference_ret = "the local records walked from " + Offset(archiveAt) + " hold " + std::to_string(walked.size()) +
                      " entries; the central directory lists " + std::to_string(directory.entries.size());
    return false;
  }
  return true;
}
