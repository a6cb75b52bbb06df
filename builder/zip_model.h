// The archive as the builder holds it: entries with their names, times,
// flags and data, whether made from files or taken from an existing ZIP.
// An entry taken from a file keeps its data where it is, by reference
// (StoredBytes), and is read in pieces when copied or checked; an entry
// made or changed by the builder (deflated, re-encoded, encrypted) holds
// its data in memory.
#pragma once

#include "builder/byte_source.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Where an entry's data lies in the file it was read from.
struct StoredBytes {
  SharedBytes source;  // nullptr: the data is held in ZipEntry::data
  uint64_t at = 0;
  uint64_t size = 0;
};

struct ZipEntry {
  std::string name;            // in the target code page, '/' separators, "dir/" for folders
  uint16_t versionNeeded = 20;
  uint16_t versionMadeBy = 20;
  uint16_t flags = 0;
  uint16_t method = 0;         // 0 stored, 8 deflated
  uint16_t modTime = 0;        // DOS time
  uint16_t modDate = 0;        // DOS date
  uint32_t crc32 = 0;
  uint64_t uncompressedSize = 0;  // 64 bits: an entry of 4 GiB or more gets ZIP64 records
  std::vector<uint8_t> data;   // as stored (compressed, encrypted), when held in memory
  StoredBytes stored;          // as stored, when left in its file (then `data` is empty)
  std::vector<uint8_t> localExtra;
  std::vector<uint8_t> centralExtra;
  std::vector<uint8_t> comment;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  bool hasDescriptor = false;  // a data descriptor (with its signature) follows the data
  uint64_t localAt = 0;        // read from an archive: the file offset of its local header
};

// A folder entry: its name ends in '/'.
inline bool IsFolderEntry(const ZipEntry& entry) { return !entry.name.empty() && entry.name.back() == '/'; }

// The size of the entry's data as stored, wherever it is held.
inline uint64_t StoredSize(const ZipEntry& entry) {
  return entry.stored.source ? entry.stored.size : entry.data.size();
}

// Calls take(piece, size) over the entry's data as stored, in order (in
// pieces of at most kPieceSize when it lies in its file); false when the
// file cannot be read or `take` returns false.
bool ForEachStoredPiece(const ZipEntry& entry, const std::function<bool(const uint8_t*, size_t)>& take);

// The entry's data as stored, copied into *data_ret; false when its file
// cannot be read.
bool ReadStoredData(const ZipEntry& entry, std::vector<uint8_t>* data_ret);

// Brings the entry's data into memory (for the steps that change it:
// decryption, re-encoding, encryption); false with *error_ret when its file
// cannot be read. An entry held in memory is left as it is.
bool LoadStoredData(ZipEntry& entry, std::string* error_ret);

struct ZipArchive {
  std::vector<ZipEntry> entries;
  std::vector<uint8_t> comment;
  // Read from a file: where its end record stands, and how far the comment
  // it declares runs past the file's end (0 when it is all there). A file
  // cut inside that comment (the zeros a self-extractor's end record may
  // count) still shows its end record: only this tells the cut.
  uint64_t endRecordAt = 0;
  uint64_t commentMissing = 0;
};

// ZIP format constants the builder writes and reads.
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kZip64EndLocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kZip64Marker32 = 0xFFFFFFFF;
constexpr unsigned kLocalHeaderSize = 30;
constexpr unsigned kCentralHeaderSize = 46;
constexpr unsigned kEndRecordSize = 22;
constexpr unsigned kDescriptorSize = 16;
constexpr unsigned kZip64DescriptorSize = 24;  // with 8-byte sizes: a ZIP64 entry's
constexpr unsigned kZip64EndLocatorSize = 20;
constexpr unsigned kZip64EndRecordSize = 56;    // without its extensible data
constexpr unsigned kEndRecordCommentLengthAt = 20;  // the end record's last field
constexpr unsigned kNameLimit = 200;
constexpr uint16_t kFlagEncryptedEntry = 0x1;
constexpr uint16_t kFlagDescriptor = 0x8;
constexpr uint16_t kFlagStrongEncryption = 0x40;
constexpr uint16_t kFlagUtf8Name = 0x800;

// The longest entry name the self-extractor takes, in bytes: a name marked
// UTF-8 (made through the wide API, in the long form of paths) as long as
// the format's 16-bit length allows; a name in a code page (made through the
// ANSI API, within MAX_PATH) kNameLimit.
constexpr unsigned kUtf8NameLimit = 65535;
inline unsigned NameLimit(uint16_t flags) { return (flags & kFlagUtf8Name) ? kUtf8NameLimit : kNameLimit; }
// The words of a refusal: the name "is over ..." the limit its flags give.
inline const char* NameLimitRefusal(uint16_t flags) {
  return (flags & kFlagUtf8Name) ? "over 65,535 bytes, the longest name a ZIP entry can have"
                                 : "over 200 bytes, the limit of names in a code page (--ansi-names)";
}

// Little-endian helpers: Put appends, Set writes in place.
void PutLe16(std::vector<uint8_t>& out, uint16_t v);
void PutLe32(std::vector<uint8_t>& out, uint32_t v);
void SetLe16(std::vector<uint8_t>& bytes, size_t at, uint16_t v);
void SetLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t v);
uint16_t GetLe16(const uint8_t* p);
uint32_t GetLe32(const uint8_t* p);
inline uint64_t GetLe64(const uint8_t* p) { return GetLe32(p) | static_cast<uint64_t>(GetLe32(p + 4)) << 32; }
