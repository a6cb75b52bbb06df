// ZIP records as the stub reads them (little-endian, as the format is; the
// stub runs only on little-endian machines, so records are read straight
// into these structures).
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The 26 bytes of a local file header after its signature.
#pragma pack(push, 1)
struct LocalFileHeader {
  uint16_t VersionNeeded;
  uint16_t Flags;             // bit 0 encrypted, bit 3 data descriptor follows
  uint16_t Method;            // 0 stored, 8 deflated, 14 LZMA
  uint16_t ModTime;           // DOS time
  uint16_t ModDate;           // DOS date
  uint32_t Crc32;
  uint32_t CompressedSize;    // unsigned, as the format has it; 0xFFFFFFFF: see the ZIP64 block
  uint32_t UncompressedSize;  // likewise
  uint16_t NameLength;
  uint16_t ExtraLength;
};
#pragma pack(pop)
static_assert(sizeof(LocalFileHeader) == 26);

constexpr uint16_t kFlagEncrypted = 0x1;
constexpr uint16_t kFlagDataDescriptor = 0x8;
constexpr uint16_t kFlagLzmaEndMarker = 0x2;  // bit 1 of an LZMA entry: its stream ends with the end marker
constexpr uint16_t kFlagNameInUtf8 = 0x800;  // bit 11: the name is UTF-8, else in the system's code page
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodLzma = 14;

constexpr unsigned kSignatureSize = 4;
constexpr unsigned kCentralHeaderFixedSize = 42;   // after the signature
constexpr unsigned kCentralFlagsAt = 4;
constexpr unsigned kCentralNameLengthAt = 24;
constexpr unsigned kCentralExtraLengthAt = 26;
constexpr unsigned kCentralCommentLengthAt = 28;
constexpr unsigned kEndRecordFixedSize = 18;       // after the signature
constexpr unsigned kEndCommentLengthAt = 16;
constexpr unsigned kDataDescriptorSize = 16;       // signature, CRC-32, both sizes
constexpr unsigned kZip64DataDescriptorSize = 24;  // the same with 8-byte sizes
// The extra field: blocks of a 2-byte id, a 2-byte data size and the data.
constexpr unsigned kExtraBlockHeaderSize = 4;
constexpr uint16_t kZip64BlockId = 0x0001;
constexpr unsigned kZip64LocalSizesSize = 16;      // a local header's ZIP64 block: both sizes, 8 bytes each
constexpr uint32_t kZip64SizeMark = 0xFFFFFFFF;    // a header's size field that the ZIP64 block holds
// The ZIP64 end records before the end record: the ZIP64 end record (an
// 8-byte size of the rest of it follows the signature) and its locator.
constexpr unsigned kZip64EndSizeFieldSize = 8;
constexpr unsigned kZip64LocatorSize = 16;         // after the signature
constexpr unsigned kMaxEntryNameLength = 200;     // names in the ANSI code page; UTF-8 ones: 65,535
constexpr unsigned kEncryptionHeaderSize = 12;
