// Writing an archive (see zip_writer.h).
//
// Format notes: an entry with a data descriptor (flag bit 3) still gets its
// CRC-32 and sizes in the local header here, because the self-extractor
// reads entries forward and trusts the local header; the descriptor that
// follows the data always carries its optional signature, so that it is
// exactly 16 bytes long (24 with the 8-byte sizes of a ZIP64 entry).
//
// ZIP64 (the application note's section 4.5.3 of the extra field id 1): a
// header field that does not fit holds its marker (0xFFFFFFFF, or 0xFFFF
// for a disk number) and its value goes into the ZIP64 extra field, in the
// order uncompressed size, compressed size, local header offset, disk
// number, only those marked. A local header carries both sizes there when
// either does not fit. When the end record's counts, size, offset or disk
// numbers do not fit, the ZIP64 end record (56 bytes) and its locator (20
// bytes) precede it, and the end record holds markers where they are needed.
#include "builder/zip_writer.h"

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(v & 0xFF);
  out.push_back(v >> 8);
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

void SetLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = v & 0xFF;
  b[at + 1] = v >> 8;
}

void SetLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  SetLe16(b, at, v & 0xFFFF);
  SetLe16(b, at + 2, v >> 16);
}

uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t GetLe32(const uint8_t* p) { return GetLe16(p) | static_cast<uint32_t>(GetLe16(p + 2)) << 16; }


namespace {

constexpr uint16_t kPaddingExtraId = 0xD935;  // an id no reader interprets: filler only
constexpr uint16_t kZip64Version = 45;  // "version needed" of a ZIP64 record
constexpr uint32_t kMarker32 = kZip64Marker32;
constexpr uint16_t kMarker16 = 0xFFFF;

bool Over32(uint64_t value) { return value >= kMarker32; }
bool Over16(uint64_t value) { return value >= kMarker16; }

void PutLe64(std::vector<uint8_t>& out, uint64_t v) {
  PutLe32(out, static_cast<uint32_t>(v));
  PutLe32(out, static_cast<uint32_t>(v >> 32));
}

void Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendText(std::vector<uint8_t>& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// An extra field without its ZIP64 field (id 1): the one written in its
// place says what this archive needs.
std::vector<uint8_t> WithoutZip64Field(const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at + 4 <= extra.size();) {
    size_t size = GetLe16(&extra[at + 2]);
    if (at + 4 + size > extra.size()) {  // a malformed tail is kept as it was
      out.insert(out.end(), extra.begin() + at, extra.end());
      return out;
    }
    if (GetLe16(&extra[at]) != kZip64ExtraId) out.insert(out.end(), extra.begin() + at, extra.begin() + at + 4 + size);
    at += 4 + size;
  }
  return out;
}

// A ZIP64 extra field holding `values` in their order, followed by the
// entry's own extra field without a ZIP64 field of its own.
std::vector<uint8_t> Zip64Extra(const std::vector<uint64_t>& values, const std::vector<uint32_t>& disks,
                                const std::vector<uint8_t>& ownExtra) {
  std::vector<uint8_t> out;
  PutLe16(out, kZip64ExtraId);
  PutLe16(out, static_cast<uint16_t>(values.size() * 8 + disks.size() * 4));
  for (uint64_t value : values) PutLe64(out, value);
  for (uint32_t disk : disks) PutLe32(out, disk);
  Append(out, WithoutZip64Field(ownExtra));
  return out;
}

// The fields local and central headers share, from "version needed" to the
// extra field's length; the sizes as given (markers included).
void PutSharedFields(std::vector<uint8_t>& out, const ZipEntry& e, uint16_t versionNeeded, uint32_t storedSize,
                     uint32_t uncompressedSize, size_t extraLength) {
  PutLe16(out, versionNeeded);
  PutLe16(out, e.flags);
  PutLe16(out, e.method);
  PutLe16(out, e.modTime);
  PutLe16(out, e.modDate);
  PutLe32(out, e.crc32);
  PutLe32(out, storedSize);
  PutLe32(out, uncompressedSize);
  PutLe16(out, static_cast<uint16_t>(e.name.size()));
  PutLe16(out, static_cast<uint16_t>(extraLength));
}

uint16_t Zip64VersionNeeded(const ZipEntry& e) { return e.versionNeeded > kZip64Version ? e.versionNeeded : kZip64Version; }

}  // namespace

bool NeedsZip64Sizes(const ZipEntry& e, uint64_t storedSize) { return Over32(storedSize) || Over32(e.uncompressedSize); }

std::vector<uint8_t> LocalHeader(const ZipEntry& e) { return LocalHeader(e, StoredSize(e)); }

std::vector<uint8_t> LocalHeader(const ZipEntry& e, uint64_t storedSize) {
  std::vector<uint8_t> out;
  PutLe32(out, kLocalHeaderSignature);
  if (NeedsZip64Sizes(e, storedSize)) {
    std::vector<uint8_t> extra = Zip64Extra({e.uncompressedSize, storedSize}, {}, e.localExtra);
    PutSharedFields(out, e, Zip64VersionNeeded(e), kMarker32, kMarker32, extra.size());
    AppendText(out, e.name);
    Append(out, extra);
    return out;
  }
  PutSharedFields(out, e, e.versionNeeded, static_cast<uint32_t>(storedSize),
                  static_cast<uint32_t>(e.uncompressedSize), e.localExtra.size());
  AppendText(out, e.name);
  Append(out, e.localExtra);
  return out;
}

std::vector<uint8_t> LocalDescriptor(const ZipEntry& e) {
  std::vector<uint8_t> out;
  if (!e.hasDescriptor) return out;
  PutLe32(out, kDescriptorSignature);
  PutLe32(out, e.crc32);
  if (NeedsZip64Sizes(e, StoredSize(e))) {
    PutLe64(out, StoredSize(e));
    PutLe64(out, e.uncompressedSize);
    return out;
  }
  PutLe32(out, static_cast<uint32_t>(StoredSize(e)));
  PutLe32(out, static_cast<uint32_t>(e.uncompressedSize));
  return out;
}

std::vector<uint8_t> LocalRecord(const ZipEntry& e) {
  std::vector<uint8_t> out = LocalHeader(e);
  ForEachStoredPiece(e, [&](const uint8_t* piece, size_t size) {
    out.insert(out.end(), piece, piece + size);
    return true;
  });
  Append(out, LocalDescriptor(e));
  return out;
}

std::vector<uint8_t> CentralHeader(const ZipEntry& e, uint64_t storedSize, RecordPlace local) {
  std::vector<uint64_t> values;
  std::vector<uint32_t> disks;
  if (Over32(e.uncompressedSize)) values.push_back(e.uncompressedSize);
  if (Over32(storedSize)) values.push_back(storedSize);
  if (Over32(local.offset)) values.push_back(local.offset);
  if (Over16(local.disk)) disks.push_back(local.disk);
  bool zip64 = !values.empty() || !disks.empty();
  std::vector<uint8_t> extra = zip64 ? Zip64Extra(values, disks, e.centralExtra) : e.centralExtra;
  std::vector<uint8_t> out;
  PutLe32(out, kCentralHeaderSignature);
  PutLe16(out, e.versionMadeBy);
  PutSharedFields(out, e, zip64 ? Zip64VersionNeeded(e) : e.versionNeeded,
                  Over32(storedSize) ? kMarker32 : static_cast<uint32_t>(storedSize),
                  Over32(e.uncompressedSize) ? kMarker32 : static_cast<uint32_t>(e.uncompressedSize), extra.size());
  PutLe16(out, static_cast<uint16_t>(e.comment.size()));
  PutLe16(out, Over16(local.disk) ? kMarker16 : static_cast<uint16_t>(local.disk));
  PutLe16(out, e.internalAttributes);
  PutLe32(out, e.externalAttributes);
  PutLe32(out, Over32(local.offset) ? kMarker32 : static_cast<uint32_t>(local.offset));
  AppendText(out, e.name);
  Append(out, extra);
  Append(out, e.comment);
  return out;
}

bool NeedsZip64End(const DirectoryFacts& f) {
  return f.count > kMarker16 || Over32(f.size) || Over32(f.start.offset) || Over16(f.start.disk) ||
         Over16(f.lastDisk);
}

uint64_t EndRecordsSize(const DirectoryFacts& f) {
  return kEndRecordSize + (NeedsZip64End(f) ? kZip64EndRecordSize + kZip64EndLocatorSize : 0);
}

std::vector<uint8_t> EndRecords(const DirectoryFacts& f, const std::vector<uint8_t>& comment) {
  std::vector<uint8_t> out;
  if (NeedsZip64End(f)) {
    PutLe32(out, kZip64EndRecordSignature);
    PutLe64(out, kZip64EndRecordSize - 12);  // the record's size after this field
    PutLe16(out, kZip64Version);             // version made by
    PutLe16(out, kZip64Version);             // version needed
    PutLe32(out, f.lastDisk);                // this disk
    PutLe32(out, f.start.disk);              // the disk where the directory starts
    PutLe64(out, f.count);                   // entries on this disk: all, as readers of sets expect
    PutLe64(out, f.count);
    PutLe64(out, f.size);
    PutLe64(out, f.start.offset);
    PutLe32(out, kZip64EndLocatorSignature);
    PutLe32(out, f.tail.disk);  // the disk holding the ZIP64 end record
    PutLe64(out, f.tail.offset);
    PutLe32(out, f.lastDisk + 1);  // the number of disks
  }
  auto field16 = [](uint64_t v) { return Over16(v) ? kMarker16 : static_cast<uint16_t>(v); };
  auto field32 = [](uint64_t v) { return Over32(v) ? kMarker32 : static_cast<uint32_t>(v); };
  PutLe32(out, kEndRecordSignature);
  PutLe16(out, field16(f.lastDisk));
  PutLe16(out, field16(f.start.disk));
  // A count of exactly 0xFFFF is written as it is when nothing else needs
  // ZIP64, as before: readers take it as the count without a locator.
  uint16_t count = f.count > kMarker16 ? kMarker16 : static_cast<uint16_t>(f.count);
  PutLe16(out, count);
  PutLe16(out, count);
  PutLe32(out, field32(f.size));
  PutLe32(out, field32(f.start.offset));
  PutLe16(out, static_cast<uint16_t>(comment.size()));
  Append(out, comment);
  return out;
}

std::vector<uint8_t> PaddingExtraField(size_t size) {
  std::vector<uint8_t> out;
  PutLe16(out, kPaddingExtraId);
  PutLe16(out, static_cast<uint16_t>(size - 4));
  out.resize(size, 0);
  return out;
}

std::vector<uint8_t> WriteZip(const ZipArchive& archive, uint64_t base, uint64_t* endRecordAt_ret) {
  std::vector<uint8_t> out;
  std::vector<uint64_t> offsets;
  for (const ZipEntry& entry : archive.entries) {
    offsets.push_back(base + out.size());
    Append(out, LocalRecord(entry));
  }
  DirectoryFacts facts;
  facts.count = archive.entries.size();
  facts.start.offset = base + out.size();
  for (size_t i = 0; i < archive.entries.size(); i++) {
    const ZipEntry& e = archive.entries[i];
    Append(out, CentralHeader(e, StoredSize(e), RecordPlace{0, offsets[i]}));
  }
  facts.size = base + out.size() - facts.start.offset;
  facts.tail.offset = base + out.size();
  *endRecordAt_ret = facts.tail.offset + EndRecordsSize(facts) - kEndRecordSize;
  Append(out, EndRecords(facts, archive.comment));
  return out;
}

uint64_t EntryRecordsBound(const ZipEntry& e, uint64_t storedSize) {
  uint64_t zip64 = NeedsZip64Sizes(e, storedSize) ? 2 * (4 + 16) + (kZip64DescriptorSize - kDescriptorSize) : 0;
  return kLocalHeaderSize + kCentralHeaderSize + kDescriptorSize + 2 * e.name.size() + e.localExtra.size() +
         e.centralExtra.size() + e.comment.size() + storedSize + zip64;
}

uint64_t EndRecordBound(const ZipArchive& archive) {
  uint64_t zip64 = archive.entries.size() > kMarker16 ? kZip64EndRecordSize + kZip64EndLocatorSize : 0;
  return kEndRecordSize + archive.comment.size() + zip64;
}
