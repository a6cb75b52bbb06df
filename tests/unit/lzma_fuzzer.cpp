// libFuzzer target for the LZMA decoder. An input is four bytes of
// parameters, then an entry's method-14 data (the version and properties
// header and the range-coded stream), decoded as an entry is: through the
// window and the 64 KiB output block (allocated with the 20 spare bytes the
// stub gives it), full blocks written to the null device.
//
//   parameters  little-endian: bit 31 the end-marker flag, the low 17 bits
//               the declared uncompressed size (up to 128 KiB, so that block
//               flushes and window wraps run while an input stays quick)
//
// Checked besides the sanitizers: a result code the caller knows; no full
// block left unwritten; on success exactly the declared size written, and
// the same bytes (CRC-32) as liblzma's decoder writes from the same stream
// told the same size, window and marker rules; the window freed by
// ReleaseLzmaWindow and nothing else left allocated.
//
// Built with clang++ -fsanitize=fuzzer,address,undefined on the stub's own
// sources and the host platform layer (tests/unit/FuzzTargets.cmake).
#include "archive/lzma_decoder.h"
#include "base/sfx_state.h"
#include "output/output_writer.h"
#include "platform/host/host_control.h"
#include "util/crc32.h"

#include <lzma.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The stub's state lives in the start-up sequence, which is not linked here.
SfxState Sfx;

namespace {

constexpr size_t kOutputBlockAlloc = kIoChunkSize + 20;
constexpr size_t kParameterBytes = 4;
constexpr uint32_t kEndMarkerBit = 0x80000000u;
constexpr uint32_t kSizeMask = 0x1FFFF;

// liblzma's decoding of an entry our decoder took: the CRC-32 of its output,
// which must be the declared size with the stream at its end (the marker
// allowed there), through a window of the size ours had, so that both take
// the same distances. False when liblzma refuses the stream.
bool LiblzmaCrc(const uint8_t* entry, size_t size, uint64_t declared, uint32_t* crc_ret) {
  if (size < 9) return false;
  unsigned properties = entry[4];
  uint32_t dictionary;
  memcpy(&dictionary, entry + 5, sizeof dictionary);
  uint64_t window = declared < dictionary ? declared : dictionary;
  if (window < 4096) window = 4096;
  lzma_options_lzma options{};
  options.lc = properties % 9;
  options.lp = properties / 9 % 5;
  options.pb = properties / 45;
  options.dict_size = static_cast<uint32_t>((window + 15) & ~uint64_t{15});
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<uint32_t>(declared);
  options.ext_size_high = static_cast<uint32_t>(declared >> 32);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream z = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&z, filters) != LZMA_OK) return false;
  static uint8_t out[kSizeMask + 1];
  z.next_in = entry + 9;
  z.avail_in = size - 9;
  z.next_out = out;
  z.avail_out = sizeof out;
  lzma_ret ret = lzma_code(&z, LZMA_FINISH);
  bool ok = ret == LZMA_STREAM_END && z.total_out == declared;
  *crc_ret = lzma_crc32(out, static_cast<size_t>(z.total_out), 0);
  lzma_end(&z);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BYTE* const output_block = [] {
    HostReset();
    HostSetDryRun(true);
    BuildCrcTable();
    Sfx.MessageBuffer = static_cast<LPSTR>(malloc(kMessageBufferSize));
    return static_cast<BYTE*>(malloc(kOutputBlockAlloc));
  }();
  if (size < kParameterBytes) return 0;
  uint32_t parameters;
  memcpy(&parameters, data, sizeof parameters);
  const uint64_t declared = parameters & kSizeMask;
  const bool endMarker = (parameters & kEndMarkerBit) != 0;
  data += kParameterBytes;
  size -= kParameterBytes;

  // A heap copy of exactly the stream's size, so that a read past its end
  // shows (the fuzzer's own buffer may be larger).
  BYTE* input = static_cast<BYTE*>(malloc(size ? size : 1));
  if (size) memcpy(input, data, size);
  Sfx.InputCursor = input;
  Sfx.InputAvailable = static_cast<LONG>(size);
  Sfx.EntryDataLeft = 0;  // nothing to refill from: the input ends with these bytes
  Sfx.OutputFile = _lcreat("fuzz-output", 0);  // the null device in a dry run
  Sfx.OutputBlock = Sfx.BlockCursor = output_block;
  Sfx.BlockFill = 0;
  Sfx.BytesWritten = 0;
  Sfx.RunningCrc = kCrcPreset;
  Sfx.LastMeterUpdate = 0;

  // A failed write ends the run through the recovery point.
  jmp_buf recovery;
  Sfx.ActiveRecovery = &recovery;
  if (setjmp(recovery) != 0) abort();  // the null device took every block; nothing should fail here
  int result = LzmaDecodeEntry(declared, endMarker);
  if (result < kLzmaOk || result > kLzmaNoMemory) abort();  // a result code no caller knows
  if (Sfx.BlockFill >= kIoChunkSize) abort();                // a full block left unwritten
  if (result == kLzmaOk && Sfx.BytesWritten + Sfx.BlockFill != declared) abort();  // not the declared size
  if (Sfx.BlockFill) FlushBlock();
  Sfx.ActiveRecovery = nullptr;
  uint32_t expected;
  if (result == kLzmaOk && (!LiblzmaCrc(data, size, declared, &expected) || expected != ~Sfx.RunningCrc))
    abort();  // liblzma refuses what was taken, or writes other bytes
  _lclose(Sfx.OutputFile);
  Sfx.OutputFile = 0;
  Sfx.InputCursor = nullptr;
  free(input);
  ReleaseLzmaWindow();
  // The host platform holds every block it handed out (so the leak checker
  // cannot see them): a window left behind shows here instead.
  if (HostBlocksHeld() != 0) abort();
  return 0;
}
