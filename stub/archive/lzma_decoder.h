// The LZMA decoder for ZIP entries of method 14.
//
// Input comes from the current entry's data (archive_input.h), output goes
// through the 64 KiB output block, which FlushBlock writes out. The sliding
// window is allocated once per entry from the entry's properties; the
// probabilities live in static storage.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Result codes of LzmaDecodeEntry.
constexpr int kLzmaOk = 0;
constexpr int kLzmaBadData = 1;             // malformed stream, bad properties, early end of input, output overrun
constexpr int kLzmaDictionaryTooLarge = 2;  // the window the entry needs passes kLzmaMaxDictionary
constexpr int kLzmaNoMemory = 3;            // the window could not be allocated

// The largest window an entry may need: its dictionary, or its size when
// that is less (a dictionary larger than the data is never used whole).
constexpr uint32_t kLzmaMaxDictionary = 64u << 20;

// An entry's data starts with the LZMA SDK version (2 bytes), the size of
// the properties (2 bytes, 5) and the properties (lc, lp and pb in one
// byte, the dictionary size in four).
constexpr unsigned kLzmaHeaderSize = 9;

// Checks the header of an entry that decodes to `uncompressedSize` bytes:
// kLzmaOk with the window it needs in *window_ret; kLzmaBadData for a
// properties size other than 5, a properties byte out of range, or lc + lp
// over 4; kLzmaDictionaryTooLarge when the window would pass
// kLzmaMaxDictionary. The builder asks it which entries to keep.
int CheckLzmaHeader(const BYTE* header, uint64_t uncompressedSize, uint32_t* window_ret);

// Decodes the current entry's method-14 data from NextInputByte: a 2-byte
// encoder version, a 2-byte properties size (5), the 5 property bytes (lc,
// lp and pb in one byte, the dictionary size in four), then the
// range-coded stream. Writes exactly `uncompressedSize` bytes through the
// output block (Sfx.BlockCursor / Sfx.BlockFill, FlushBlock for each full
// block); the last partial block is left for the caller to write.
//
// With `endMarker` (general-purpose flag bit 1) the stream must end with
// the end-of-stream marker right after those bytes; without it, decoding
// stops after uncompressedSize bytes (a marker exactly there is accepted
// too). A stream that wants to write past uncompressedSize, or ends before
// it, is kLzmaBadData.
int LzmaDecodeEntry(uint64_t uncompressedSize, bool endMarker);

// Frees the window of the last LzmaDecodeEntry (harmless when none).
void ReleaseLzmaWindow();
