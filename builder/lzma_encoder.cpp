// LZMA entries (see lzma_encoder.h).
#include "builder/lzma_encoder.h"

#include <lzma.h>

#include <algorithm>
#include <memory>

namespace {

// Each lzma_code call in LzmaPieceEncoder::Run writes into a buffer of this size (65536 bytes),
// which is then handed to the sink whole or in part.
constexpr size_t kEncodedPiece = 1 << 16;

// Preset 9e with the dictionary for an entry of `size` bytes.
lzma_options_lzma OptionsFor(uint64_t size) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
  // The dictionary follows the entry's size within fixed bounds, so a small entry does not pay for
  // a large window.
  options.dict_size = LzmaDictionaryFor(size);
  // No end marker: the entry's size ends the stream.
  options.ext_flags = 0;
  // Zero extended size fields together with no flags keep the encoder from writing an end marker.
  options.ext_size_low = options.ext_size_high = 0;
  return options;
}

uint8_t PropertiesByte(const lzma_options_lzma& options) {
  // This is the LZMA properties byte. With preset 9's lc 3, lp 0 and pb 2, it comes to (2*5+0)*9+3
  // = 93.
  return static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
}

}  // namespace

uint32_t LzmaDictionaryFor(uint64_t size) {
  // A size below kLzmaSmallestDictionary gets that smallest value, a size above
  // kLzmaLargestDictionary gets the largest, and any size between is used exactly.
  return static_cast<uint32_t>(std::clamp<uint64_t>(size, kLzmaSmallestDictionary, kLzmaLargestDictionary));
}

uint64_t LzmaEncoderMemory(uint64_t size) {
  lzma_options_lzma options = OptionsFor(size);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint64_t memory = lzma_raw_encoder_memusage(filters);
  // If liblzma cannot reckon its usage, eleven times the dictionary is given as an estimate
  // instead.
  return memory == UINT64_MAX ? 11ull * options.dict_size : memory;
}

std::vector<uint8_t> LzmaEntryHeader(uint32_t dictionary) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME);
  // The header is nine bytes: the library's major and minor version, the properties' length 5 as a
  // little-endian 16-bit value, the properties byte, then the dictionary size in little-endian
  // order.
  return {LZMA_VERSION_MAJOR,
          LZMA_VERSION_MINOR,
          5,
          0,
          PropertiesByte(options),
          static_cast<uint8_t>(dictionary),
          static_cast<uint8_t>(dictionary >> 8),
          static_cast<uint8_t>(dictionary >> 16),
          static_cast<uint8_t>(dictionary >> 24)};
}

bool LzmaEncodeEntry(const uint8_t* data, size_t size, size_t smallerThan, std::vector<uint8_t>* out_ret) {
  // Below this, the room computed further on would be zero or would wrap around.
  if (smallerThan <= kLzmaEntryHeaderSize + 1) return false;
  lzma_options_lzma options = OptionsFor(size);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Room for less than `smallerThan`: a stream that does not fit is not
  // worth keeping. Left uninitialised, so that only the pages written are
  // touched.
  size_t room = smallerThan - kLzmaEntryHeaderSize - 1;
  std::unique_ptr<uint8_t[]> stream(new uint8_t[room]);
  size_t made = 0;
  // The call fails when the stream outgrows `room`, so a result is kept only when the whole entry
  // is at most smallerThan−1 bytes.
  if (lzma_raw_buffer_encode(filters, nullptr, data, size, stream.get(), &made, room) != LZMA_OK) return false;
  *out_ret = LzmaEntryHeader(options.dict_size);
  out_ret->insert(out_ret->end(), stream.get(), stream.get() + made);
  return true;
}

struct LzmaPieceEncoder::State {
  lzma_stream stream = LZMA_STREAM_INIT;
  uint8_t out[kEncodedPiece];
};

LzmaPieceEncoder::LzmaPieceEncoder(uint64_t size, Sink sink) : state_(new State), sink_(std::move(sink)) {
  lzma_options_lzma options = OptionsFor(size);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  // The header goes to the sink before any data. If either the setup or the sink fails, ok_ stays
  // false and every later call fails.
  ok_ = lzma_raw_encoder(&state_->stream, filters) == LZMA_OK;
  std::vector<uint8_t> header = LzmaEntryHeader(options.dict_size);
  ok_ = ok_ && sink_(header.data(), header.size());
}

LzmaPieceEncoder::~LzmaPieceEncoder() {
  lzma_end(&state_->stream);
  delete state_;
}

bool LzmaPieceEncoder::Run(const uint8_t* bytes, size_t count, bool finish) {
  if (!ok_) return false;
  lzma_stream& s = state_->stream;
  s.next_in = bytes;
  s.avail_in = count;
  lzma_ret status;
  do {
    s.next_out = state_->out;
    s.avail_out = sizeof state_->out;
    status = lzma_code(&s, finish ? LZMA_FINISH : LZMA_RUN);
    size_t made = sizeof state_->out - s.avail_out;
    // Any failure latches ok_ to false. The loop refills the output buffer until all input is
    // taken and, on finish, until the stream ends.
    if ((status != LZMA_OK && status != LZMA_STREAM_END) || (made && !sink_(state_->out, made))) return ok_ = false;
  } while (s.avail_in > 0 || (finish && status != LZMA_STREAM_END));
  return true;
}

bool LzmaPieceEncoder::Feed(const uint8_t* bytes, size_t count) { return Run(bytes, count, false); }

bool LzmaPieceEncoder::Finish() { return Run(nullptr, 0, true); }

bool StubReadsLzmaHeader(const uint8_t* data, size_t size, uint64_t uncompressedSize) {
  uint32_t window;
  // The window that CheckLzmaHeader reports is not used here; only its verdict counts.
  return size >= kLzmaHeaderSize && CheckLzmaHeader(data, uncompressedSize, &window) == kLzmaOk;
}
