// Re-encoding entries (see zip_reencode.h).
//
// The decoding libraries, and why: libbz2, liblzma and libzstd are the
// reference implementations of their formats, kept by their authors and
// shipped by every distribution; each is handed exactly one entry's bytes
// and an output bound, nothing else. libarchive would cover the same
// methods, but through its own ZIP reader: it would find the entries and
// their data by its own reading of the archive's records, which can differ
// from ours on a hostile archive; here the records are read once, by
// zip_reader, under its checks, and a library only ever sees a byte range.
// Deflate64 has no library in Debian (zlib's infback9 is an unbuilt
// contribution), so deflate64_decoder.cpp decodes it.
//
// Format notes, per method, on the entry's data as the ZIP stores it:
// - bzip2 (12): one complete bzip2 stream ("BZh" and its blocks).
// - LZMA (14): 2 bytes of LZMA SDK version, 2 bytes of properties size
//   (5), the 5 property bytes (lc/lp/pb and dictionary size), then the raw
//   LZMA stream, which ends with an end marker only when flag bit 1 says
//   so; without one it ends when the recorded size has been produced.
// - Zstandard (93): one or more complete Zstandard frames.
// - XZ (95): one complete .xz stream, with its own integrity check.
// - Deflate64 (9): deflate with a 64 KiB window (deflate64_decoder.h).
//
// Trust: an entry's data is untrusted. Each decoder hands on at most
// `limit` bytes and reports anything beyond; the libraries' own memory is
// bounded (LZMA's and XZ's dictionaries by kDecoderMemoryLimit or the
// entry's recorded size, whichever is more, libzstd by its default window
// limit of 128 MiB, libbz2 by its format's 900 kB blocks).
#include "builder/zip_reencode.h"

#include "builder/deflate64_decoder.h"
#include "builder/lzma_encoder.h"
#include "builder/zip_from_files.h"
#include "builder/zip_limits.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kFlagMethodOptions = 0x6;   // bits 1 and 2: the method's options (deflate level, LZMA end marker)
constexpr uint16_t kFlagLzmaEndMarker = 0x2;   // bit 1 with LZMA: the stream ends with an end marker
constexpr unsigned kLzmaHeaderSize = 4;        // version (2), properties size (2)
constexpr unsigned kLzmaPropertiesSize = 5;
constexpr int kZlibHighestLevel = 9;
constexpr size_t kDeflatedPieceSize = 64u << 10;  // zlib's output, appended to the entry's data piece by piece

// Where a decoder's output goes: a piece buffer the decoder fills, counted
// against `limit` and handed on to `take`.
struct Output {
  const DecodedPieces& take;
  uint64_t limit;
  uint64_t produced = 0;  // decoded so far, over all pieces
  bool overran = false;   // more than `limit` bytes came out
  bool refused = false;   // `take` stopped the decoding
  std::vector<uint8_t> piece = std::vector<uint8_t>(kDecodedPieceSize);

  uint8_t* Piece() { return piece.data(); }
  // Counts `count` decoded bytes at `bytes` and hands them on; false when
  // decoding must stop (over the limit, or refused).
  bool Deliver(const uint8_t* bytes, size_t count) {
    produced += count;
    if (produced > limit) overran = true;
    else if (count && !take(bytes, count)) refused = true;
    return !overran && !refused;
  }
  bool Deliver(size_t count) { return Deliver(piece.data(), count); }
  // The room an end-marker-less LZMA stream may still fill: it ends when
  // the recorded size has come out.
  size_t RoomToLimit() const { return static_cast<size_t>(std::min<uint64_t>(kDecodedPieceSize, limit - produced)); }
};

bool Fail(std::string* error, const std::string& why) {
  *error = why;
  return false;
}

// The common end of a decoder: the receiver's refusal keeps its reason;
// output beyond the limit is reported in words.
bool Stopped(const Output& out, std::string* error) {
  if (out.refused) return true;
  if (out.overran) return Fail(error, "it decodes to more bytes than its directory entry says"), true;
  return false;
}

bool DecodeBzip2(const uint8_t* data, size_t size, Output* out, std::string* error) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return Fail(error, "out of memory");
  s.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
  s.avail_in = static_cast<unsigned>(size);  // under 4 GiB: the reader's limit
  int status = BZ_OK;
  while (status == BZ_OK) {
    s.next_out = reinterpret_cast<char*>(out->Piece());
    s.avail_out = static_cast<unsigned>(kDecodedPieceSize);
    status = BZ2_bzDecompress(&s);
    size_t made = kDecodedPieceSize - s.avail_out;
    if (!out->Deliver(made)) break;
    if (status == BZ_OK && s.avail_in == 0 && made == 0) break;  // no input left, no progress
  }
  BZ2_bzDecompressEnd(&s);
  if (Stopped(*out, error)) return false;
  if (status != BZ_STREAM_END) return Fail(error, status == BZ_OK ? "the bzip2 stream is cut short" : "the bzip2 stream is damaged");
  return true;
}

// Runs a liblzma decoder over all of the input; `endless` says the stream
// has no end marker and ends once `limit` bytes have come out.
bool RunLzma(lzma_stream* s, const uint8_t* data, size_t size, Output* out, bool endless, std::string* error,
             const char* what) {
  s->next_in = data;
  s->avail_in = size;
  lzma_ret status = LZMA_OK;
  while (status == LZMA_OK) {
    size_t room = endless ? out->RoomToLimit() : kDecodedPieceSize;
    if (room == 0) break;  // without an end marker: the recorded size is reached, the stream's end
    s->next_out = out->Piece();
    s->avail_out = room;
    status = lzma_code(s, LZMA_FINISH);
    if (!out->Deliver(room - s->avail_out)) break;
  }
  lzma_end(s);
  if (Stopped(*out, error)) return false;
  if (status == LZMA_STREAM_END || (endless && status == LZMA_OK && out->produced == out->limit)) return true;
  if (status == LZMA_MEMLIMIT_ERROR || status == LZMA_MEM_ERROR)
    return Fail(error, std::string("the ") + what + " stream asks for more memory than allowed (" +
                           std::to_string(kDecoderMemoryLimit >> 20) + " MiB)");
  return Fail(error, std::string("the ") + what + (status == LZMA_BUF_ERROR ? " stream is cut short" : " stream is damaged"));
}

bool DecodeLzma(const uint8_t* data, size_t size, bool endMarked, Output* out, std::string* error) {
  if (size < kLzmaHeaderSize + kLzmaPropertiesSize || GetLe16(data + 2) != kLzmaPropertiesSize)
    return Fail(error, "the LZMA header is damaged");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, data + kLzmaHeaderSize, kLzmaPropertiesSize) != LZMA_OK)
    return Fail(error, "the LZMA properties are damaged");
  // The dictionary is allocated at the size the (untrusted) properties ask
  // for, up to 4 GiB. No match reaches back further than the output, so a
  // dictionary of the recorded size decodes the same stream; beyond that,
  // one larger than the builder allows is refused.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  uint64_t dictionary = std::min<uint64_t>(options->dict_size, std::max<uint64_t>(LZMA_DICT_SIZE_MIN, out->limit));
  options->dict_size = static_cast<uint32_t>(dictionary);
  lzma_stream s = LZMA_STREAM_INIT;
  lzma_ret status = dictionary > kDecoderMemoryLimit ? LZMA_MEMLIMIT_ERROR : lzma_raw_decoder(&s, filters);
  free(filters[0].options);
  if (status == LZMA_MEMLIMIT_ERROR)
    return Fail(error, "the LZMA stream asks for a dictionary of " + std::to_string(dictionary >> 20) +
                           " MiB; the builder allows " + std::to_string(kDecoderMemoryLimit >> 20) + " MiB");
  if (status != LZMA_OK) return Fail(error, "the LZMA properties are not supported");
  size_t skipped = kLzmaHeaderSize + kLzmaPropertiesSize;
  return RunLzma(&s, data + skipped, size - skipped, out, !endMarked, error, "LZMA");
}

bool DecodeXz(const uint8_t* data, size_t size, Output* out, std::string* error) {
  // liblzma allocates the dictionary an XZ stream names (up to 1.5 GiB), but
  // memory is only taken as the output passes through it: for an entry no
  // larger than the limit, a larger dictionary costs no more than the entry.
  uint64_t memoryLimit = out->limit <= kDecoderMemoryLimit ? UINT64_MAX : kDecoderMemoryLimit;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&s, memoryLimit, 0) != LZMA_OK) return Fail(error, "out of memory");
  return RunLzma(&s, data, size, out, false, error, "XZ");
}

bool DecodeZstandard(const uint8_t* data, size_t size, Output* out, std::string* error) {
  ZSTD_DStream* s = ZSTD_createDStream();
  if (!s) return Fail(error, "out of memory");
  ZSTD_inBuffer in{data, size, 0};
  size_t status = 1;  // 0 once a frame is complete
  while (!ZSTD_isError(status) && (in.pos < in.size || status != 0)) {
    ZSTD_outBuffer o{out->Piece(), kDecodedPieceSize, 0};
    size_t before = in.pos;
    status = ZSTD_decompressStream(s, &o, &in);
    if (!out->Deliver(o.pos)) break;
    if (!ZSTD_isError(status) && status != 0 && in.pos == in.size && before == in.pos && o.pos == 0) break;  // stuck
  }
  ZSTD_freeDStream(s);
  if (Stopped(*out, error)) return false;
  if (ZSTD_isError(status)) return Fail(error, std::string("the Zstandard stream is damaged: ") + ZSTD_getErrorName(status));
  if (status != 0) return Fail(error, "the Zstandard stream is cut short");
  return true;
}

bool DecodeDeflate64(const uint8_t* data, size_t size, Output* out, std::string* error) {
  std::string why;
  auto deliver = [out](const uint8_t* bytes, size_t count) { return out->Deliver(bytes, count); };
  if (Inflate64(data, size, out->limit, deliver, &why)) return true;
  return out->refused ? false : Fail(error, "the Deflate64 stream " + why);
}

// ---- Re-encoding one entry ------------------------------------------------------------

// Takes one entry's decoded bytes: counts them, runs their CRC-32, and makes
// the data the entry will carry. With `level` 0 the bytes are kept to be
// stored; an entry of kWholeEntryLimit bytes or less is gathered and
// deflated whole by libdeflate; a larger one goes through zlib's deflate as
// it comes.
class EntryEncoder {
 public:
  EntryEncoder(const ZipEntry& entry, int level, bool store)
      : whole_(store || entry.uncompressedSize <= kWholeEntryLimit) {
    if (!whole_) {
      deflating_ = deflateInit2(&zlib_, std::min(level, kZlibHighestLevel), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
      if (!deflating_) error_ = "out of memory";
    }
  }
  ~EntryEncoder() {
    if (deflating_) deflateEnd(&zlib_);
  }
  bool Ready() const { return whole_ || deflating_; }
  // Why Take or Finish failed.
  const std::string& Error() const { return error_; }

  bool Take(const uint8_t* bytes, size_t count) {
    size_ += count;
    crc_ = crc32(crc_, bytes, static_cast<uInt>(count));
    if (whole_) {
      plain_.insert(plain_.end(), bytes, bytes + count);
      return true;
    }
    return RunDeflate(bytes, count, Z_NO_FLUSH);
  }
  bool Finish() { return whole_ || RunDeflate(nullptr, 0, Z_FINISH); }

  uint64_t Size() const { return size_; }
  uint32_t Crc() const { return static_cast<uint32_t>(crc_); }
  // The bytes gathered whole (to store or deflate), or the deflated bytes.
  bool Whole() const { return whole_; }
  std::vector<uint8_t>& Plain() { return plain_; }
  std::vector<uint8_t>& Deflated() { return deflated_; }

 private:
  // Deflates `count` bytes, appending what zlib makes to the entry's data;
  // refused once that reaches the archive's size limit.
  bool RunDeflate(const uint8_t* bytes, size_t count, int flush) {
    zlib_.next_in = const_cast<Bytef*>(bytes);
    zlib_.avail_in = static_cast<uInt>(count);
    uint8_t piece[kDeflatedPieceSize];
    int status;
    do {
      zlib_.next_out = piece;
      zlib_.avail_out = sizeof piece;
      status = deflate(&zlib_, flush);
      deflated_.insert(deflated_.end(), piece, piece + (sizeof piece - zlib_.avail_out));
      if (deflated_.size() > kArchiveSizeLimit) {
        error_ = "deflated again, it reaches " + std::to_string(deflated_.size()) +
                  " bytes; the self-extractor reads archives under 4 GiB (at most " + std::to_string(kArchiveSizeLimit) +
                  " bytes)";
        return false;
      }
    } while (zlib_.avail_out == 0 || (flush == Z_FINISH && status == Z_OK));
    return status != Z_STREAM_ERROR;
  }

  bool whole_, deflating_ = false;
  std::string error_;
  z_stream zlib_{};
  uint64_t size_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
  std::vector<uint8_t> plain_, deflated_;
};

void AppendReencodedExtra(ZipEntry* e, uint16_t method) {
  PutLe16(e->centralExtra, kReencodedExtraId);
  PutLe16(e->centralExtra, 2);
  PutLe16(e->centralExtra, method);
}

}  // namespace

std::string MethodInWords(uint16_t method) {
  static const std::pair<uint16_t, const char*> kNames[] = {
      {0, "stored"},        {1, "Shrink"},      {2, "Reduce"},         {3, "Reduce"},  {4, "Reduce"},
      {5, "Reduce"},        {6, "Implode"},     {8, "deflate"},        {9, "Deflate64"}, {10, "PKWARE DCL Implode"},
      {12, "bzip2"},        {14, "LZMA"},       {16, "IBM z/OS CMPSC"}, {18, "IBM TERSE"}, {19, "IBM LZ77"},
      {20, "an early Zstandard"}, {93, "Zstandard"}, {94, "MP3"},   {95, "XZ"},     {96, "JPEG"},
      {97, "WavPack"},      {98, "PPMd"},       {99, "AES encryption"}};
  for (const auto& [id, name] : kNames)
    if (id == method) return std::string(name) + " (method " + std::to_string(method) + ")";
  return "an unknown method (" + std::to_string(method) + ")";
}

bool CanReencode(uint16_t method) {
  return method == kMethodBzip2 || method == kMethodLzma || method == kMethodXz || method == kMethodZstandard ||
         method == kMethodDeflate64;
}

uint16_t ReencodedFrom(const ZipEntry& entry) {
  const std::vector<uint8_t>& x = entry.centralExtra;
  for (size_t at = 0; at + 4 <= x.size();) {
    uint16_t id = GetLe16(&x[at]), size = GetLe16(&x[at + 2]);
    if (at + 4 + size > x.size()) break;
    if (id == kReencodedExtraId && size == 2) return GetLe16(&x[at + 4]);
    at += 4 + size;
  }
  return 0;
}

bool DecodeEntryPieces(uint16_t method, uint16_t flags, const uint8_t* data, size_t size, uint64_t limit,
                       const DecodedPieces& take, std::string* error_ret) {
  Output out{take, limit};
  return method == kMethodBzip2       ? DecodeBzip2(data, size, &out, error_ret)
         : method == kMethodLzma      ? DecodeLzma(data, size, (flags & kFlagLzmaEndMarker) != 0, &out, error_ret)
         : method == kMethodXz        ? DecodeXz(data, size, &out, error_ret)
         : method == kMethodZstandard ? DecodeZstandard(data, size, &out, error_ret)
         : method == kMethodDeflate64 ? DecodeDeflate64(data, size, &out, error_ret)
                                      : Fail(error_ret, "the builder cannot decode it");
}

bool DecodeEntryData(uint16_t method, uint16_t flags, const uint8_t* data, size_t size, uint64_t limit,
                     std::vector<uint8_t>* out_ret, std::string* error_ret) {
  out_ret->clear();
  auto gather = [out_ret](const uint8_t* bytes, size_t count) {
    out_ret->insert(out_ret->end(), bytes, bytes + count);
    return true;
  };
  return DecodeEntryPieces(method, flags, data, size, limit, gather, error_ret);
}

namespace {

// Decodes entry `e` through an encoder; false with *error_ret naming the
// entry when the data does not decode to the size and CRC-32 its directory
// entry records.
bool DecodeThrough(const ZipEntry& e, EntryEncoder* encoder, std::string* error_ret) {
  std::string what = "the data of \"" + e.name + "\" (" + MethodInWords(e.method) + ")";
  if (!encoder->Ready()) return Fail(error_ret, what + " cannot be re-encoded: " + encoder->Error());
  std::string why;
  bool refused = false;
  auto take = [encoder, &refused](const uint8_t* bytes, size_t count) {
    refused = !encoder->Take(bytes, count);
    return !refused;
  };
  bool decoded = DecodeEntryPieces(e.method, e.flags, e.data.data(), e.data.size(), e.uncompressedSize, take, &why);
  if (!decoded && !refused) return Fail(error_ret, what + " cannot be decoded: " + why);
  if (refused || !encoder->Finish()) return Fail(error_ret, what + " cannot be re-encoded: " + encoder->Error());
  if (encoder->Size() != e.uncompressedSize)
    return Fail(error_ret, what + " holds " + std::to_string(encoder->Size()) + " bytes; its directory entry says " +
                               std::to_string(e.uncompressedSize));
  if (encoder->Crc() != e.crc32) {
    char numbers[64];
    snprintf(numbers, sizeof numbers, "%08x; its directory entry says %08x", encoder->Crc(), e.crc32);
    return Fail(error_ret, what + " has the CRC-32 " + numbers);
  }
  return true;
}

// The data entry `e` carries once re-encoded, deflated where that makes it
// smaller, else stored; its method in *method_ret.
bool ReencodedData(const ZipEntry& e, int level, std::vector<uint8_t>* data_ret, uint16_t* method_ret,
                   std::string* error_ret) {
  bool store = level == 0;
  if (store && e.uncompressedSize > kArchiveSizeLimit)
    return Fail(error_ret, "\"" + e.name + "\" stored is " + std::to_string(e.uncompressedSize) +
                               " bytes; the self-extractor reads archives under 4 GiB");
  EntryEncoder encoder(e, level, store);
  if (!DecodeThrough(e, &encoder, error_ret)) return false;
  std::vector<uint8_t> deflated;
  if (encoder.Whole()) {
    std::vector<uint8_t>& plain = encoder.Plain();
    if (!store && !plain.empty()) deflated = Deflate(plain, level);
    bool shrinks = !deflated.empty() && deflated.size() < plain.size();
    *method_ret = shrinks ? kMethodDeflated : kMethodStored;
    *data_ret = shrinks ? std::move(deflated) : std::move(plain);
    return true;
  }
  deflated = std::move(encoder.Deflated());
  if (deflated.size() < e.uncompressedSize) {
    *method_ret = kMethodDeflated;
    *data_ret = std::move(deflated);
    return true;
  }
  // It does not shrink: decoded a second time, now that the data has shown
  // its size, and stored.
  deflated = std::vector<uint8_t>();
  return ReencodedData(e, 0, data_ret, method_ret, error_ret);
}

}  // namespace

bool StubReadsLzmaEntry(const ZipEntry& e) {
  uint8_t header[kLzmaEntryHeaderSize];
  size_t got = 0;
  ForEachStoredPiece(e, [&](const uint8_t* piece, size_t size) {
    size_t count = std::min(size, sizeof header - got);
    memcpy(header + got, piece, count);
    got += count;
    return got < sizeof header;
  });
  return StubReadsLzmaHeader(header, got, e.uncompressedSize);
}

bool ReencodeEntries(ZipArchive* archive, int level, std::string* error_ret) {
  for (ZipEntry& e : archive->entries) {
    if (!CanReencode(e.method)) continue;
    // LZMA the self-extractor reads is kept as it is; encrypted (ZipCrypto),
    // its header cannot be seen and it is kept too.
    if (e.method == kMethodLzma && ((e.flags & kFlagEncryptedEntry) || StubReadsLzmaEntry(e))) continue;
    std::vector<uint8_t> data;
    uint16_t method;
    // Decoded from memory: the data leaves its file here.
    if (!LoadStoredData(e, error_ret) || !ReencodedData(e, level, &data, &method, error_ret)) return false;
    AppendReencodedExtra(&e, e.method);
    e.method = method;
    e.data = std::move(data);
    e.versionNeeded = kVersionDeflate;
    e.flags &= ~kFlagMethodOptions;
  }
  return true;
}
