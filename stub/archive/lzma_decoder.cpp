// Placeholder LZMA decoder (see lzma_decoder.h).
#include "archive/lzma_decoder.h"

int LzmaDecodeEntry(uint64_t, bool) { return kLzmaBadData; }
void ReleaseLzmaWindow() {}
