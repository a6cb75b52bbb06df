// LZMA entries (ZIP method 14), as the ZIP application note lays them out
// (4.4.5, 5.8): a 4-byte header (the encoder's version, major then minor,
// and the size of the properties, 5, as 16 bits), the 5 property bytes
// (lc/lp/pb in one byte as (pb * 5 + lp) * 9 + lc, then the dictionary size,
// 32 bits little-endian), then the raw LZMA stream.
//
// The builder encodes with liblzma's LZMA1 encoder at its strongest preset
// (9 and "extreme": lc 3, lp 0, pb 2, binary-tree match finder, the longest
// matches) and writes no end marker: the entry's size, in its headers, tells
// where the stream ends, so general purpose flag bit 1 stays clear. The
// version bytes name the liblzma the builder was compiled with (5.4 for
// Debian 12's). The dictionary is sized to the entry (kLzmaSmallestDictionary
// at least, kLzmaLargestDictionary at most): a dictionary larger than the
// data changes nothing of the output, and the decoder allocates what the
// properties say.
//
// Memory: the encoder takes about 10.5 times its dictionary (preset 9e's
// binary tree and hash) plus 1.3 MiB; LzmaEncoderMemory says how much for
// an entry, so that the pool counts it.
#pragma once

#include "archive/lzma_decoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

constexpr uint32_t kLzmaSmallestDictionary = 4096;
constexpr uint32_t kLzmaLargestDictionary = kLzmaMaxDictionary;  // the most the stub's decoder takes
constexpr unsigned kLzmaEntryHeaderSize = kLzmaHeaderSize;  // version (2), properties size (2), properties (5)
constexpr uint16_t kLzmaVersionNeeded = 63;   // version needed to extract an LZMA entry

// The dictionary an entry of `size` bytes is encoded with.
uint32_t LzmaDictionaryFor(uint64_t size);

// The bytes liblzma's encoder takes for an entry of `size` bytes.
uint64_t LzmaEncoderMemory(uint64_t size);

// The 9 bytes that start an entry's data, for this dictionary.
std::vector<uint8_t> LzmaEntryHeader(uint32_t dictionary);

// Encodes `size` bytes as an LZMA entry's data (header and stream) into
// *out_ret when that is smaller than `smallerThan` bytes (the data's own
// size, or what another method made of it); false when it is not, or the
// encoder cannot run.
bool LzmaEncodeEntry(const uint8_t* data, size_t size, size_t smallerThan, std::vector<uint8_t>* out_ret);

// The same, fed in pieces: the header is handed to `sink` first, then the
// stream as it is made. For files too large to hold whole.
class LzmaPieceEncoder {
 public:
  using Sink = std::function<bool(const uint8_t* bytes, size_t count)>;
  // `size` is the entry's size, which sizes the dictionary.
  LzmaPieceEncoder(uint64_t size, Sink sink);
  ~LzmaPieceEncoder();
  LzmaPieceEncoder(const LzmaPieceEncoder&) = delete;
  LzmaPieceEncoder& operator=(const LzmaPieceEncoder&) = delete;

  // False when the encoder could not start, or the sink refused.
  bool Feed(const uint8_t* bytes, size_t count);
  bool Finish();

 private:
  bool Run(const uint8_t* bytes, size_t count, bool finish);

  struct State;
  State* state_;
  Sink sink_;
  bool ok_;
};

// Whether the self-extractor's decoder reads an LZMA entry of
// `uncompressedSize` bytes whose data starts with these bytes: the
// decoder's own check of the header (CheckLzmaHeader: a properties size of
// 5, lc + lp within its tables, a window of kLzmaMaxDictionary at most).
bool StubReadsLzmaHeader(const uint8_t* data, size_t size, uint64_t uncompressedSize);
