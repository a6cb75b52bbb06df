// Reading an existing archive (see zip_reader.h).
//
// ZIP64 records are read whatever their values (zip_limits.h has the
// format notes): writers that stream, Info-ZIP's `zip` to a pipe among
// them, add them to archives of a few kilobytes, and `info` and `test` read
// self-extractors past 4 GiB. The entries keep the 64-bit values; their
// ZIP64 extra fields are dropped and "version needed" 4.5 (ZIP64) becomes
// 2.0, so that a writer adds what its own records need. `build --zip`
// refuses beforehand what does not fit the classic records
// (CheckZipFileFitsClassic).
//
// Format notes: the end record (PK\5\6, 22 bytes and a comment of up to
// 64 KiB) is found by scanning back from the end; its directory offset may
// be off by a prefix before the archive (a self-extractor, padding), which
// shows as the directory not standing at its recorded offset: the real
// position is the end record's own position less the directory size, and
// the difference is added to every local offset. Archives written to a pipe
// leave CRC-32 and sizes to a data descriptor after the data (flag bit 3);
// the central directory always has them.
//
// The file is read in pieces (byte_source.h): the tail for the end
// records, the central directory through a window, each local header on its
// own; an entry's data stays in the file, referred to (StoredBytes). Values
// of every size are read (ZIP64 extra fields in the central headers, the
// ZIP64 end record and its locator); the builder's limits on what it writes
// are checked where it writes (zip_limits.h).
//
// A volume set (a split archive) is read as one stream, its files one
// after the other: its records name their disk (0-based) and give offsets
// from the start of that disk's file, which the volumes' starts turn into
// positions in the stream.
//
// Trust: the input is untrusted; every offset and length is checked
// against the file's size before it is used, and nothing is allocated from
// a size or count the archive declares before the bytes behind it are
// known to be there. Entries may not share bytes:
// a directory whose entries all point at one record and its data would
// otherwise multiply that data in the output (an overlap bomb), so every
// entry's local record and data are laid side by side and checked apart
// before any data is copied.
#include "builder/zip_reader.h"

#include "builder/lzma_encoder.h"
#include "builder/zip_aes.h"
#include "builder/zip_limits.h"
#include "builder/zip_reencode.h"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kVersionZip64 = 45;  // "version needed" 4.5: ZIP64 format extensions
constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kMarker16 = 0xFFFF;
// The tail the end record is looked for in: the record, its longest
// comment, and room for the ZIP64 locator before it.
constexpr uint64_t kTailSize = kEndRecordSize + 0xFFFF + kZip64EndLocatorSize;

struct Reader {
  const ByteSource& source;
  const std::vector<uint64_t>& volumeStarts;  // empty, or the starts of a volume set's files
  std::string* error;
  ByteWindow directory;  // the central directory, read ahead

  bool Fail(const std::string& why) const {
    *error = why;
    return false;
  }
  bool Has(uint64_t at, uint64_t length) const { return source.Has(at, length); }
  bool Read(uint64_t at, size_t length, std::vector<uint8_t>* bytes) const {
    bytes->resize(length);
    return source.Read(at, bytes->data(), length);
  }
  // The stream position of `offset` on disk `disk` (0-based); false when
  // the set has no such disk, or (a single file) the disk is not 0.
  bool Position(uint32_t disk, uint64_t offset, uint64_t* at) const {
    if (volumeStarts.empty()) {
      *at = offset;
      return disk == 0;
    }
    if (disk >= volumeStarts.size() || offset > UINT64_MAX - volumeStarts[disk]) return false;
    *at = volumeStarts[disk] + offset;
    return true;
  }
};

uint32_t ReadLe32At(const Reader& r, uint64_t at) {
  uint8_t b[4];
  return r.source.Read(at, b, 4) ? GetLe32(b) : 0;
}

bool StartsWithCentralHeader(const Reader& r, uint64_t at) { return ReadLe32At(r, at) == kCentralHeaderSignature; }

// Position of the end record in the file, or false: the last signature
// whose comment reaches the end of the file exactly, else the last one (a
// comment length that is off, or a file cut inside its comment).
bool FindEndRecord(const Reader& r, uint64_t* end_ret) {
  uint64_t size = r.source.Size();
  if (size < kEndRecordSize) return false;
  uint64_t tailAt = size - std::min(size, kTailSize);
  std::vector<uint8_t> b;
  if (!r.Read(tailAt, static_cast<size_t>(size - tailAt), &b)) return false;
  for (size_t at = b.size() - kEndRecordSize + 1; at-- > 0;)
    if (GetLe32(&b[at]) == kEndRecordSignature && at + kEndRecordSize + GetLe16(&b[at + kEndRecordCommentLengthAt]) == b.size()) {
      *end_ret = tailAt + at;
      return true;
    }
  for (size_t at = b.size() - kEndRecordSize + 1; at-- > 0;)
    if (GetLe32(&b[at]) == kEndRecordSignature) {
      *end_ret = tailAt + at;
      return true;
    }
  return false;
}

// What the end records say about the central directory.
struct DirectoryPlace {
  uint64_t count = 0, size = 0, offset = 0;
  uint32_t disk = 0;   // the disk the directory starts on
  uint32_t lastDisk = 0;
  uint64_t endAt = 0;  // where the directory really ends: the ZIP64 end record, else the end record
};

// Reads the ZIP64 end record that the locator before the end record at
// `end` points to, and takes the directory's values from it (they rule
// where both records are present, as in Python's zipfile). The record
// normally stands just before the locator; a prefix before the archive
// moves both, so when the locator's recorded offset does not hold the
// record, the place just before the locator is tried.
bool ReadZip64EndRecord(const Reader& r, uint64_t end, DirectoryPlace* place) {
  uint64_t locatorAt = end - kZip64EndLocatorSize;
  std::vector<uint8_t> l, z;
  if (!r.Read(locatorAt, kZip64EndLocatorSize, &l)) return r.Fail("the ZIP64 end locator is cut short");
  uint32_t recordDisk = GetLe32(&l[4]), disks = GetLe32(&l[16]);
  if (r.volumeStarts.empty() && (recordDisk != 0 || disks > 1))
    return r.Fail("a split or spanned archive (its ZIP64 end locator names other disks); see --split-set");
  auto isRecord = [&](uint64_t at) {
    return at <= locatorAt && locatorAt - at >= kZip64EndRecordSize && r.Read(at, kZip64EndRecordSize, &z) &&
           GetLe32(z.data()) == kZip64EndRecordSignature;
  };
  uint64_t recordAt = 0;
  bool recorded = r.Position(recordDisk, GetLe64(&l[8]), &recordAt) && isRecord(recordAt);
  if (!recorded && !(locatorAt >= kZip64EndRecordSize && isRecord(recordAt = locatorAt - kZip64EndRecordSize)))
    return r.Fail("the ZIP64 end record is missing");
  uint32_t thisDisk = GetLe32(&z[16]), directoryDisk = GetLe32(&z[20]);
  if (r.volumeStarts.empty() && (thisDisk != 0 || directoryDisk != 0))
    return r.Fail("a split or spanned archive (its ZIP64 end record names other disks); see --split-set");
  uint64_t onThisDisk = GetLe64(&z[24]), total = GetLe64(&z[32]);
  if (r.volumeStarts.empty() && onThisDisk != total) return r.Fail("the ZIP64 end record's entry counts disagree");
  place->count = total;
  place->size = GetLe64(&z[40]);
  place->offset = GetLe64(&z[48]);
  place->disk = directoryDisk;
  place->lastDisk = thisDisk;
  place->endAt = recordAt;
  return true;
}

// The 64-bit values of the fields that hold the marker, from the central
// header's ZIP64 extra field: the uncompressed size, the compressed size
// and the local header's offset (marked 0xFFFFFFFF) and the disk number
// (marked 0xFFFF, a 4-byte value), in that order, only those marked. False
// when a marked field has no value there.
struct Zip64Values {
  uint64_t uncompressed, compressed, localAt;
  uint32_t disk;
};

bool ReadZip64Values(const std::vector<uint8_t>& extra, Zip64Values* v) {
  uint64_t* const marked[] = {&v->uncompressed, &v->compressed, &v->localAt};
  for (size_t at = 0; at + 4 <= extra.size();) {
    uint16_t id = GetLe16(&extra[at]), size = GetLe16(&extra[at + 2]);
    if (at + 4 + size > extra.size()) break;
    if (id == kZip64ExtraId) {
      size_t field = at + 4, fieldEnd = at + 4 + size;
      for (uint64_t* value : marked) {
        if (*value != kZip64Marker32) continue;
        if (field + 8 > fieldEnd) return false;  // the marked value is missing
        *value = GetLe64(&extra[field]);
        field += 8;
      }
      if (v->disk == kMarker16) {
        if (field + 4 > fieldEnd) return false;
        v->disk = GetLe32(&extra[field]);
      }
      return true;
    }
    at += 4 + size;
  }
  return v->uncompressed != kZip64Marker32 && v->compressed != kZip64Marker32 && v->localAt != kZip64Marker32 &&
         v->disk != kMarker16;
}

// The extra field without its ZIP64 block. A writer that streams may put one
// in a local header for sizes it did not know yet; once the header carries
// the real 32-bit sizes, a reader must not take them from there. A field
// that does not parse as blocks is kept as it is.
std::vector<uint8_t> WithoutZip64Extra(const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> kept;
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    uint16_t id = GetLe16(&extra[at]), size = GetLe16(&extra[at + 2]);
    if (at + 4 + size > extra.size()) return extra;
    if (id != kZip64ExtraId) kept.insert(kept.end(), extra.begin() + at, extra.begin() + at + 4 + size);
    at += 4 + size;
  }
  return at == extra.size() ? kept : extra;
}

// Checks what the self-extractor can extract, or the builder re-encode
// (unencrypted entries of the methods CanReencode names) or decrypt
// (zip_aes.h). WinZip's AES (method 99) is encryption, the real method in
// its extra field.
bool CheckEntrySupported(const Reader& r, const ZipEntry& e) {
  AesExtra aes;
  if (e.method == kMethodAes && !ReadAesExtra(e.centralExtra, &aes))
    return r.Fail("entry \"" + e.name + "\" is AES-encrypted but its AES extra field is missing or damaged");
  if (e.method == kMethodAes && aes.method != kMethodStored && aes.method != kMethodDeflated && !CanReencode(aes.method))
    return r.Fail("entry \"" + e.name + "\" is AES-encrypted and compressed with " + MethodInWords(aes.method) +
                  ", which neither the self-extractor nor the builder can decode: re-create the archive with Deflate");
  if (e.method != kMethodAes && e.method != kMethodStored && e.method != kMethodDeflated && !CanReencode(e.method))
    return r.Fail("entry \"" + e.name + "\" is compressed with " + MethodInWords(e.method) +
                  ", which neither the self-extractor nor the builder can decode: re-create the archive with Deflate");
  if (CanReencode(e.method) && e.method != kMethodLzma && (e.flags & kFlagEncryptedEntry))
    return r.Fail("entry \"" + e.name + "\" is encrypted and compressed with " + MethodInWords(e.method) +
                  ", which the builder can re-encode only unencrypted: re-create the archive with Deflate and ZipCrypto, "
                  "or build from the files with --password");
  if (e.flags & kFlagStrongEncryption)
    return r.Fail("entry \"" + e.name + "\" uses strong encryption, which cannot be extracted");
  if (e.name.size() > NameLimit(e.flags))
    return r.Fail("entry \"" + e.name.substr(0, 40) + "...\" has a name over 200 bytes, the limit of names not marked UTF-8");
  if (e.name.empty()) return r.Fail("an entry has an empty name");
  return true;
}

// Where an entry's local record and data lie: [localAt, dataEnd).
struct EntrySpan {
  uint64_t localAt, dataAt, dataEnd;
  size_t entry;  // index in the archive's entries
};

// Reads one central header at *at, moving *at past it.
bool ReadCentralHeader(Reader& r, uint64_t* at, ZipEntry* e, Zip64Values* v) {
  const uint8_t* h;
  if (!r.directory.Fetch(*at, kCentralHeaderSize, &h) || GetLe32(h) != kCentralHeaderSignature)
    return r.Fail("the central directory is damaged");
  uint16_t nameLength = GetLe16(h + 28), extraLength = GetLe16(h + 30), commentLength = GetLe16(h + 32);
  if (!r.directory.Fetch(*at, size_t{kCentralHeaderSize} + nameLength + extraLength + commentLength, &h))
    return r.Fail("the central directory is cut short");
  e->versionMadeBy = GetLe16(h + 4);
  e->versionNeeded = GetLe16(h + 6);
  e->flags = GetLe16(h + 8);
  e->method = GetLe16(h + 10);
  e->modTime = GetLe16(h + 12);
  e->modDate = GetLe16(h + 14);
  e->crc32 = GetLe32(h + 16);
  *v = Zip64Values{GetLe32(h + 24), GetLe32(h + 20), GetLe32(h + 42), GetLe16(h + 34)};
  e->internalAttributes = GetLe16(h + 36);
  e->externalAttributes = GetLe32(h + 38);
  const uint8_t* p = h + kCentralHeaderSize;
  e->name.assign(reinterpret_cast<const char*>(p), nameLength);
  e->centralExtra.assign(p + nameLength, p + nameLength + extraLength);
  e->comment.assign(p + nameLength + extraLength, p + nameLength + extraLength + commentLength);
  *at += kCentralHeaderSize + nameLength + extraLength + commentLength;
  if (!ReadZip64Values(e->centralExtra, v))
    return r.Fail("the directory entry of \"" + e->name + "\" marks a ZIP64 value that its extra field lacks");
  return true;
}

// Reads one central header at *at and finds its entry's local record;
// the data is left where it is (e->stored says where).
bool ReadEntry(Reader& r, const SharedBytes& source, uint64_t* at, int64_t shift, uint64_t directoryAt, ZipEntry* e,
               EntrySpan* span) {
  Zip64Values v;
  if (!ReadCentralHeader(r, at, e, &v)) return false;
  e->uncompressedSize = v.uncompressed;
  e->centralExtra = WithoutZip64Extra(e->centralExtra);
  if (e->versionNeeded == kVersionZip64) e->versionNeeded = kVersionDeflate;
  if (!CheckEntrySupported(r, *e)) return false;

  uint64_t recorded = 0, local = 0;
  bool placed = r.Position(v.disk, v.localAt, &recorded);
  if (!placed && r.volumeStarts.empty()) return r.Fail("a split or spanned archive (an entry names another disk); see --split-set");
  // A prefix before the archive moves every record by `shift`.
  bool inside = placed && (shift >= 0 ? recorded <= UINT64_MAX - static_cast<uint64_t>(shift)
                                      : recorded >= static_cast<uint64_t>(-shift));
  if (inside) local = recorded + static_cast<uint64_t>(shift);
  std::vector<uint8_t> l;
  if (!inside || !r.Read(local, kLocalHeaderSize, &l) || GetLe32(l.data()) != kLocalHeaderSignature)
    return r.Fail("the local header of \"" + e->name + "\" is missing");
  uint16_t localNameLength = GetLe16(&l[26]), localExtraLength = GetLe16(&l[28]);
  uint64_t dataAt = local + kLocalHeaderSize + localNameLength + localExtraLength;
  if (dataAt > directoryAt || v.compressed > directoryAt - dataAt)
    return r.Fail("the data of \"" + e->name + "\" runs past the start of the central directory");
  if (!r.Read(local + kLocalHeaderSize + localNameLength, localExtraLength, &l))
    return r.Fail("the local header of \"" + e->name + "\" is cut short");
  e->localExtra = WithoutZip64Extra(l);
  e->localAt = local;
  e->hasDescriptor = (e->flags & kFlagDescriptor) != 0;
  e->stored = StoredBytes{source, dataAt, v.compressed};
  span->localAt = e->localAt;
  span->dataAt = dataAt;
  span->dataEnd = dataAt + v.compressed;
  return true;
}

// Refuses entries that share bytes: two that start at one local record
// (the directory reaches it more than once), or one whose record or data
// runs into the next one's record. Info-ZIP refuses the same.
bool CheckEntriesApart(const Reader& r, const std::vector<ZipEntry>& entries, std::vector<EntrySpan> spans) {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const EntrySpan& a, const EntrySpan& b) { return a.localAt < b.localAt; });
  for (size_t i = 1; i < spans.size(); i++) {
    const EntrySpan &before = spans[i - 1], &after = spans[i];
    std::string names = "entries \"" + entries[before.entry].name + "\" and \"" + entries[after.entry].name + "\"";
    if (before.localAt == after.localAt)
      return r.Fail(names + " share one local record: the central directory reaches it more than once");
    if (before.dataEnd > after.localAt) return r.Fail(names + " overlap: the data of one runs into the other's record");
  }
  return true;
}

// Reads the end record at `end` and, when a locator stands before it, the
// ZIP64 end record.
bool ReadDirectoryPlace(const Reader& r, uint64_t end, DirectoryPlace* place) {
  std::vector<uint8_t> e;
  if (!r.Read(end, kEndRecordSize, &e)) return r.Fail("not a ZIP archive (no end of central directory record)");
  *place = DirectoryPlace{GetLe16(&e[10]), GetLe32(&e[12]), GetLe32(&e[16]), GetLe16(&e[6]), GetLe16(&e[4]), end};
  bool zip64 = end >= kZip64EndLocatorSize && ReadLe32At(r, end - kZip64EndLocatorSize) == kZip64EndLocatorSignature;
  if (!zip64 && r.volumeStarts.empty() && (place->lastDisk != 0 || place->disk != 0))
    return r.Fail("a split or spanned archive (its end record names other disks); see --split-set");
  if (zip64) return ReadZip64EndRecord(r, end, place);
  if (place->offset == kZip64Marker32) return r.Fail("the end record marks a ZIP64 end record that is missing");
  return true;
}

}  // namespace

bool ReadZip(const SharedBytes& source, const std::vector<uint64_t>& volumeStarts, ZipArchive* archive_ret,
             std::string* error_ret) {
  Reader r{*source, volumeStarts, error_ret, ByteWindow(*source)};
  *archive_ret = ZipArchive{};
  uint64_t end = 0;
  if (!FindEndRecord(r, &end)) return r.Fail("not a ZIP archive (no end of central directory record)");
  DirectoryPlace place;
  if (!ReadDirectoryPlace(r, end, &place)) return false;
  // Every central header takes 46 bytes at least: a count the directory
  // cannot hold is refused before anything is made for it.
  if (place.size > place.endAt || place.count > place.size / kCentralHeaderSize)
    return r.Fail("the central directory is damaged");
  uint64_t directoryAt = 0;
  if (!r.Position(place.disk, place.offset, &directoryAt)) return r.Fail("the central directory is damaged");
  // Normally the directory ends where the end record (or the ZIP64 end
  // record) starts; when it does not begin there with a central header but
  // does at its recorded offset, the recorded one holds (something stands
  // between the two).
  uint64_t realDirectoryAt = place.endAt - place.size;
  if (!StartsWithCentralHeader(r, realDirectoryAt) && place.count && StartsWithCentralHeader(r, directoryAt))
    realDirectoryAt = directoryAt;
  int64_t shift = static_cast<int64_t>(realDirectoryAt - directoryAt);
  std::vector<uint8_t> e;
  r.Read(end, kEndRecordSize, &e);
  uint16_t commentLength = GetLe16(&e[kEndRecordCommentLengthAt]);
  uint64_t commentAt = end + kEndRecordSize, fileSize = source->Size();
  uint64_t commentHere = std::min<uint64_t>(commentLength, fileSize - commentAt);
  r.Read(commentAt, static_cast<size_t>(commentHere), &archive_ret->comment);
  archive_ret->endRecordAt = end;
  archive_ret->commentMissing = commentLength - commentHere;
  std::vector<ZipEntry>& entries = archive_ret->entries;
  std::vector<EntrySpan> spans;
  uint64_t at = realDirectoryAt;
  for (uint64_t i = 0; i < place.count; i++) {
    entries.emplace_back();
    spans.push_back(EntrySpan{0, 0, 0, entries.size() - 1});
    if (!ReadEntry(r, source, &at, shift, realDirectoryAt, &entries.back(), &spans.back())) return false;
  }
  if (place.count == 0 && place.size != 0) return r.Fail("the central directory is damaged");
  return CheckEntriesApart(r, entries, spans);
}

bool ReadZip(const SharedBytes& source, ZipArchive* archive_ret, std::string* error_ret) {
  return ReadZip(source, {}, archive_ret, error_ret);
}

bool ReadZip(const std::vector<uint8_t>& bytes, ZipArchive* archive_ret, std::string* error_ret) {
  return ReadZip(MemoryBytes(bytes), {}, archive_ret, error_ret);
}

bool ForEachStoredPiece(const ZipEntry& e, const std::function<bool(const uint8_t*, size_t)>& take) {
  if (!e.stored.source) return take(e.data.data(), e.data.size());
  return ReadPieces(*e.stored.source, e.stored.at, e.stored.size, take);
}

bool ReadStoredData(const ZipEntry& e, std::vector<uint8_t>* data_ret) {
  data_ret->clear();
  return ForEachStoredPiece(e, [&](const uint8_t* piece, size_t size) {
    data_ret->insert(data_ret->end(), piece, piece + size);
    return true;
  });
}

bool LoadStoredData(ZipEntry& e, std::string* error_ret) {
  if (!e.stored.source) return true;
  std::vector<uint8_t> data;
  if (!ReadStoredData(e, &data)) {
    *error_ret = "the data of \"" + e.name + "\" cannot be read";
    return false;
  }
  e.data = std::move(data);
  e.stored = StoredBytes{};
  return true;
}

namespace {

// An LZMA entry kept as it is, decoded in pieces as they are read: its
// header first (a kept entry's properties are ones StubReadsLzmaHeader
// takes: a window of 64 MiB at most), then the stream, which ends at
// the recorded size, or at an end marker there; what follows is not read.
bool LzmaSizeAndCrc(const ZipEntry& e, uint64_t* size_ret, uint32_t* crc_ret) {
  uint8_t header[kLzmaEntryHeaderSize];
  size_t headerGot = 0;
  lzma_stream s = LZMA_STREAM_INIT;
  bool started = false;
  lzma_ret status = LZMA_OK;
  uLong crc = crc32(0, nullptr, 0);
  uint64_t total = 0;
  std::vector<uint8_t> chunk(1 << 16);
  auto run = [&](lzma_action action) {
    do {
      s.next_out = chunk.data();
      s.avail_out = chunk.size();
      status = lzma_code(&s, action);
      size_t got = chunk.size() - s.avail_out;
      crc = crc32_z(crc, chunk.data(), got);
      total += got;
    } while (status == LZMA_OK && (s.avail_out == 0 || s.avail_in > 0));
  };
  ForEachStoredPiece(e, [&](const uint8_t* piece, size_t size) {
    if (!started) {
      size_t count = std::min(size, sizeof header - headerGot);
      memcpy(header + headerGot, piece, count);
      headerGot += count;
      piece += count;
      size -= count;
      if (headerGot < sizeof header) return true;
      if (!StubReadsLzmaHeader(header, sizeof header, e.uncompressedSize)) return false;
      lzma_options_lzma options;
      lzma_lzma_preset(&options, 0);
      options.lc = header[4] % 9;
      options.lp = header[4] / 9 % 5;
      options.pb = header[4] / 45;
      uint32_t dictionary = GetLe32(header + 5);
      options.dict_size = static_cast<uint32_t>(std::clamp<uint64_t>(std::min<uint64_t>(dictionary, e.uncompressedSize),
                                                                     LZMA_DICT_SIZE_MIN, kLzmaLargestDictionary));
      options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;  // an end marker may end it at the recorded size
      lzma_set_ext_size(options, e.uncompressedSize);
      lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
      if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
      started = true;
    }
    s.next_in = piece;
    s.avail_in = size;
    if (size) run(LZMA_RUN);
    return status == LZMA_OK;
  });
  if (started && status == LZMA_OK) {
    s.next_in = nullptr;
    s.avail_in = 0;
    run(LZMA_FINISH);
  }
  lzma_end(&s);
  *size_ret = total;
  *crc_ret = static_cast<uint32_t>(crc);
  return started && status == LZMA_STREAM_END;
}

}  // namespace

bool DecodedSizeAndCrc(const ZipEntry& e, uint64_t* size_ret, uint32_t* crc_ret) {
  uLong crc = crc32(0, nullptr, 0);
  if (e.method == kMethodLzma) return LzmaSizeAndCrc(e, size_ret, crc_ret);
  if (e.method == 0) {
    *size_ret = 0;
    bool read = ForEachStoredPiece(e, [&](const uint8_t* piece, size_t size) {
      crc = crc32_z(crc, piece, size);
      *size_ret += size;
      return true;
    });
    *crc_ret = static_cast<uint32_t>(crc);
    return read;
  }
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  uint8_t chunk[1 << 16];
  int status = Z_OK;
  uint64_t total = 0;
  // The stream is fed piece by piece; what follows its end is not read.
  ForEachStoredPiece(e, [&](const uint8_t* piece, size_t size) {
    z.next_in = const_cast<Bytef*>(piece);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      status = inflate(&z, Z_NO_FLUSH);
      size_t got = sizeof chunk - z.avail_out;
      crc = crc32_z(crc, chunk, got);
      total += got;
    } while (status == Z_OK && (z.avail_out == 0 || z.avail_in > 0));
    return status == Z_OK || status == Z_BUF_ERROR;  // Z_BUF_ERROR: this piece is used up
  });
  *size_ret = total;
  *crc_ret = static_cast<uint32_t>(crc);
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

bool CheckEntryData(const ZipArchive& archive, std::string* error_ret) {
  for (const ZipEntry& e : archive.entries) {
    if (e.flags & kFlagEncryptedEntry) continue;  // its data cannot be read without the password
    uint64_t size;
    uint32_t crc;
    if (!DecodedSizeAndCrc(e, &size, &crc)) {
      *error_ret = "the data of \"" + e.name + "\" is not a complete " + (e.method == kMethodLzma ? "LZMA" : "deflate") +
                   " stream, or cannot be read";
      return false;
    }
    if (size != e.uncompressedSize) {
      *error_ret = "the data of \"" + e.name + "\" holds " + std::to_string(size) + " bytes; its directory entry says " +
                   std::to_string(e.uncompressedSize);
      return false;
    }
    if (crc != e.crc32) {
      char numbers[64];
      snprintf(numbers, sizeof numbers, "%08x; its directory entry says %08x", crc, e.crc32);
      *error_ret = "the data of \"" + e.name + "\" has the CRC-32 " + numbers;
      return false;
    }
  }
  return true;
}
