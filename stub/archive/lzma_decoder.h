// The LZMA decoder for ZIP method 14 entries (placeholder until the decoder
// lands: every stream is refused as damaged).
#pragma once

#include <cstdint>

constexpr int kLzmaOk = 0;
constexpr int kLzmaBadData = 1;
constexpr int kLzmaDictionaryTooLarge = 2;
constexpr int kLzmaNoMemory = 3;
constexpr uint32_t kLzmaMaxDictionary = 64u << 20;

int LzmaDecodeEntry(uint64_t uncompressedSize, bool endMarker);
void ReleaseLzmaWindow();
