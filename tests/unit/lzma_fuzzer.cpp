// libFuzzer target for the LZMA decoder. An input is four bytes of
// parameters, then an entry's method-14 data (the version and properties
// header and the range-coded stream), decoded as an entry is: through the
// window and the 64 KiB output block (allocated with the 20 spare bytes the
// stub gives it), full blocks written to the null device.
//
//   parameters  little-endian: bit 31 the end-marker flag, the low 18 bits
//               the declared uncompressed size (up to 256 KiB, so that block
//               flushes and window wraps run while an input stays quick)
//
// Checked besides the sanitizers: a result code the caller knows; no full
// block left unwritten; on success exactly the declared size written; the
// window freed by ReleaseLzmaWindow and nothing else left allocated.
//
// Built with clang++ -fsanitize=fuzzer,address,undefined on the stub's own
// sources and the host platform layer (tests/unit/FuzzTargets.cmake).
#include "archive/lzma_decoder.h"
#include "base/sfx_state.h"
#include "output/output_writer.h"
#include "platform/host/host_control.h"
#include "util/crc32.h"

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
constexpr uint32_t kSizeMask = 0x3FFFF;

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
