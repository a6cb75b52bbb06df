// Re-encoding the entries of a wrapped archive that the self-extractor
// cannot read: an entry compressed with bzip2, XZ, Zstandard or Deflate64,
// or with LZMA of properties the self-extractor's decoder does not take
// (StubReadsLzmaHeader), is decoded here, its size and CRC-32 checked against its
// directory entry, and deflated again with the builder's own deflate. Every
// other entry, and everything else about a re-encoded one (name, times,
// attributes, comment, extra fields), is kept as it is.
//
// A re-encoded entry carries a small extra field in its central header only
// (the stub reads local headers), so that `info` can say what it was:
//   id 0x4B44 ("DK"), 2 bytes of data: the original compression method.
// Readers skip extra fields they do not know.
//
// Memory: an entry is decoded in pieces of kDecodedPieceSize bytes, and no
// buffer is sized from what the archive declares before the data has
// produced it. What one entry in work holds, whatever its size:
// - the decoder's own state: at most kDecoderMemoryLimit for an LZMA or XZ
//   dictionary (a stream that asks more is refused, unless the entry itself
//   is no larger: a dictionary fills only as far as the output goes), a
//   Zstandard window of
//   at most 128 MiB (libzstd's default limit), about 4 MiB for bzip2,
//   64 KiB for Deflate64;
// - an entry of kWholeEntryLimit bytes or less: its decoded bytes, deflated
//   whole by libdeflate at the builder's level, as files are;
// - a larger one: zlib's deflate state (about 270 KiB), fed piece by piece,
//   at the level clamped to zlib's 9 (the same bytes on every run);
// - the data it deflates to, which the archive built in memory keeps, and
//   which is refused once it reaches the archive's 4 GiB limit.
#pragma once

#include "builder/entry_pool.h"
#include "builder/zip_model.h"

#include <cstdint>
#include <functional>
#include <string>

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kMethodDeflate64 = 9;
constexpr uint16_t kMethodBzip2 = 12;
constexpr uint16_t kMethodLzma = 14;
constexpr uint16_t kMethodZstandard = 93;
constexpr uint16_t kMethodXz = 95;
constexpr uint16_t kMethodPpmd = 98;
constexpr uint16_t kMethodAes = 99;  // WinZip AES: encryption, the real method in its extra field
constexpr uint16_t kReencodedExtraId = 0x4B44;

constexpr size_t kDecodedPieceSize = 256u << 10;
constexpr uint64_t kDecoderMemoryLimit = 256ull << 20;
// Entries up to this size are deflated whole by libdeflate: half the pool's
// budget, for the decoded bytes and their deflated copy together.
constexpr uint64_t kWholeEntryLimit = kDeflateMemoryBudget / 2;

// The compression method in words: "bzip2 (method 12)".
std::string MethodInWords(uint16_t method);

// True for the methods the builder decodes and re-encodes.
bool CanReencode(uint16_t method);

// The method an entry had before the builder re-encoded it, from its
// central extra field; 0 when it was not re-encoded.
uint16_t ReencodedFrom(const ZipEntry& entry);

// Whether the self-extractor reads LZMA entry `e` as it is (its header,
// StubReadsLzmaHeader); false when its data cannot be read.
bool StubReadsLzmaEntry(const ZipEntry& e);

// Re-encodes every entry whose method CanReencode but for LZMA entries
// that StubReadsLzmaEntry, or that are encrypted (ZipCrypto: kept as they
// are); the reader refuses encrypted entries of the other methods.
// Re-encoded: with deflate at `level` (0,
// or data that does not shrink, stores). False with *error_ret naming the
// entry and its method when its data does not decode to the size and
// CRC-32 its directory entry records.
bool ReencodeEntries(ZipArchive* archive, int level, std::string* error_ret);

// Takes an entry's decoded bytes in order, a piece at a time; false stops
// the decoding, with the reason left in the error text the decoder was given.
using DecodedPieces = std::function<bool(const uint8_t* bytes, size_t count)>;

// The decoders, one per method. Each decodes `size` bytes of untrusted data
// and hands what it decodes to `take`, in pieces of at most
// kDecodedPieceSize bytes, never more than `limit` bytes in all; false with
// *error_ret in words when the data is damaged, truncated, asks for more
// memory than kDecoderMemoryLimit, or decodes to more than `limit` bytes,
// or when `take` refuses a piece (*error_ret is then what `take` put there).
// `flags` are the entry's general purpose flags (with LZMA, bit 1 says the
// stream has an end marker).
bool DecodeEntryPieces(uint16_t method, uint16_t flags, const uint8_t* data, size_t size, uint64_t limit,
                       const DecodedPieces& take, std::string* error_ret);

// The same, gathered into *out_ret (for tests).
bool DecodeEntryData(uint16_t method, uint16_t flags, const uint8_t* data, size_t size, uint64_t limit,
                     std::vector<uint8_t>* out_ret, std::string* error_ret);
