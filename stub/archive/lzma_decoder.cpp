// The LZMA decoder (see lzma_decoder.h).
//
// Format notes: the stream is one large number, read big-endian by a range
// decoder (Range, Code) whose first byte is always zero. Every decision is a
// bit coded with an adaptive 11-bit probability; multi-bit values are bit
// trees (most significant bit first, or least significant first for the
// "reverse" trees of the distance's low bits), and the middle bits of long
// distances are coded without probabilities ("direct" bits). A literal is
// coded with one of 2^(lc+lp) tables chosen by the previous byte's high lc
// bits and the position's low lp bits; after a match it is first coded
// against the byte at the last distance (the "match byte") until a bit
// differs. Matches are new distances (with a length) or one of the four last
// distances (with a length, or a single byte at the last one); a twelve-value
// state of the recent literal/match history selects the probabilities. A
// distance of 2^32 - 1 (zero-based) marks the end of the stream. A valid
// stream leaves Code at zero after its last bit.
//
// Trust: every byte is untrusted. Distances are checked against what the
// window holds before a copy, lengths against the bytes still to be written;
// probability indices are bounded by construction (lc + lp <= 4, pb <= 4,
// trees of fixed depth). Input past the end of the entry's data reads as
// zero and ends the decoding as damaged at the next symbol, so a cut stream
// cannot run on.
//
// Speed: the range decoder's state is loaded into locals for a whole bit
// tree (a literal's eight bits in one call); output is written into the
// window only and handed to the output block in runs (at the window's end
// and every 64 KiB), not byte by byte.
#include "archive/lzma_decoder.h"

#include "archive/archive_input.h"
#include "base/sfx_state.h"
#include "output/output_writer.h"

#include <cstring>

namespace {

// The probabilities, in one array. Index 0 is unused, so that a single bit
// can be decoded as a one-bit tree (whose node 1 is the probability).
constexpr unsigned kStates = 12;
constexpr unsigned kIsMatch = 1;                        // [state][posState]
constexpr unsigned kIsRep = kIsMatch + kStates * 16;    // [state]
constexpr unsigned kIsRepG0 = kIsRep + kStates;         // [state]
constexpr unsigned kIsRepG1 = kIsRepG0 + kStates;       // [state]
constexpr unsigned kIsRepG2 = kIsRepG1 + kStates;       // [state]
constexpr unsigned kIsRep0Long = kIsRepG2 + kStates;    // [state][posState]
constexpr unsigned kPosSlot = kIsRep0Long + kStates * 16;  // [lenState][64]
constexpr unsigned kPosSpecial = kPosSlot + 4 * 64;     // the reverse trees of slots 4..13
constexpr unsigned kAlign = kPosSpecial + 115;          // the low four bits of long distances
// A length coder: choice, choice 2, then the low and middle 3-bit trees per
// posState and the one 8-bit high tree.
constexpr unsigned kLenChoice2 = 1;
constexpr unsigned kLenLow = 2;
constexpr unsigned kLenMid = kLenLow + 16 * 8;
constexpr unsigned kLenHigh = kLenMid + 16 * 8;
constexpr unsigned kLenCoderSize = kLenHigh + 256;
constexpr unsigned kMatchLen = kAlign + 16;
constexpr unsigned kRepLen = kMatchLen + kLenCoderSize;
constexpr unsigned kLiteral = kRepLen + kLenCoderSize;  // 0x300 per table
constexpr unsigned kMaxLiteralBits = 4;                 // lc + lp
constexpr unsigned kProbCount = kLiteral + (0x300u << kMaxLiteralBits);

constexpr unsigned kProbInit = 1024;  // one half, in 11 bits
constexpr unsigned kTopValue = 1u << 24;

// A flag of DecodeTree's `control`: the tree is read least significant bit
// first, and the bits come back in that order.
constexpr unsigned kReverse = 0x100;

// The state after a literal.
const BYTE kStateAfterLiteral[kStates] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5};

constexpr uint32_t kMinDictionary = 4096;
constexpr uint32_t kEndMarker = 0xFFFFFFFF;

// Zero-filled at load: kept out of the file as uninitialised data.
__attribute__((section(".bss"))) uint16_t Probs[kProbCount];
__attribute__((section(".bss"))) uint32_t Range;
__attribute__((section(".bss"))) uint32_t Code;
__attribute__((section(".bss"))) BYTE* Window;

// The next input byte: from the chunk in hand, else through NextInputByte.
// Past the end of the input it is zero and InputOverrun is set.
inline unsigned ReadByte() {
  if (Sfx.InputAvailable > 0) {
    Sfx.InputAvailable--;
    return *Sfx.InputCursor++;
  }
  WORD byte = 0;
  if (!NextInputByte(&byte)) Sfx.InputOverrun = 1;
  return byte;
}

// Decodes a bit tree of `control & 0xFF` levels at `probs` (node 1 is the
// root, node m's children are 2m and 2m + 1): its value, or with kReverse
// the bits in the order read, first bit lowest. A literal passes its match
// byte with 0x100 added: while the decoded bits equal the match byte's,
// the nodes come from the second and third 0x100 of its table (by the match
// bit); from the first bit that differs on, from the first.
inline unsigned DecodeTree(uint16_t* probs, unsigned control, unsigned matchByte) {
  uint32_t range = Range, code = Code;
  unsigned bits = control & 0xFF;
  unsigned node = 1, reversed = 0, offset = matchByte & 0x100;
  for (unsigned i = 0; i < bits; i++) {
    matchByte <<= 1;
    unsigned matchBit = matchByte & offset;
    uint16_t* p = probs + offset + matchBit + node;
    unsigned prob = *p;
    uint32_t bound = (range >> 11) * prob;
    unsigned bit = 0;
    if (code < bound) {
      range = bound;
      *p = static_cast<uint16_t>(prob + ((2048 - prob) >> 5));
      offset &= ~matchBit;
    } else {
      range -= bound;
      code -= bound;
      *p = static_cast<uint16_t>(prob - (prob >> 5));
      offset &= matchBit;
      bit = 1;
    }
    if (range < kTopValue) {
      range <<= 8;
      code = code << 8 | ReadByte();
    }
    node = node * 2 + bit;
    reversed |= bit << i;
  }
  Range = range;
  Code = code;
  return (control & kReverse) ? reversed : node - (1u << bits);
}

// One bit with the probability at `index`.
unsigned DecodeBit(unsigned index) { return DecodeTree(Probs + index - 1, 1, 0); }

// `bits` (at least 1) bits of equal probability, first bit highest.
uint32_t DecodeDirect(unsigned bits) {
  uint32_t range = Range, code = Code, value = 0;
  do {
    range >>= 1;
    unsigned bit = code >= range;
    if (bit) code -= range;
    value = value << 1 | bit;
    if (range < kTopValue) {
      range <<= 8;
      code = code << 8 | ReadByte();
    }
  } while (--bits);
  Range = range;
  Code = code;
  return value;
}

// A zero-based match length (0..271) from the length coder at `coder`.
unsigned DecodeLength(unsigned coder, unsigned posState) {
  unsigned node = coder + kLenLow + posState * 8, bits = 3, base = 0;
  if (DecodeBit(coder)) {
    node += kLenMid - kLenLow;
    base = 8;
    if (DecodeBit(coder + kLenChoice2)) {
      node = coder + kLenHigh;
      bits = 8;
      base = 16;
    }
  }
  return base + DecodeTree(Probs + node, bits, 0);
}

// A zero-based distance for a match of zero-based length `length`.
uint32_t DecodeDistance(unsigned length) {
  unsigned slot = DecodeTree(Probs + kPosSlot + (length < 3 ? length : 3) * 64, 6, 0);
  if (slot < 4) return slot;
  unsigned bits = (slot >> 1) - 1;
  uint32_t distance = (2 | (slot & 1)) << bits;
  if (slot < 14) return distance + DecodeTree(Probs + kPosSpecial + distance - slot, bits | kReverse, 0);
  distance += DecodeDirect(bits - 4) << 4;
  return distance + DecodeTree(Probs + kAlign, 4 | kReverse, 0);
}

// Copies the window's bytes from `start` up to `end` into the output
// blocks, flushing each that fills.
void Handout(uint32_t start, uint32_t end) {
  const BYTE* from = Window + start;
  uint32_t count = end - start;
  while (count) {
    uint32_t piece = kIoChunkSize - Sfx.BlockFill;
    if (piece > count) piece = count;
    memcpy(Sfx.BlockCursor, from, piece);
    Sfx.BlockCursor += piece;
    Sfx.BlockFill += piece;
    from += piece;
    count -= piece;
    if (Sfx.BlockFill == kIoChunkSize) FlushBlock();
  }
}

}  // namespace

void ReleaseLzmaWindow() {
  if (Window) LocalFree(Window);
  Window = nullptr;
}

int CheckLzmaHeader(const BYTE* header, uint64_t uncompressedSize, uint32_t* window_ret) {
  unsigned properties = header[4];
  if (header[2] != 5 || header[3] != 0 || properties >= 9 * 5 * 5) return kLzmaBadData;
  if (properties % 9 + properties / 9 % 5 > kMaxLiteralBits) return kLzmaBadData;  // lc + lp
  uint32_t dictionary = header[5] | header[6] << 8 | header[7] << 16 | static_cast<uint32_t>(header[8]) << 24;
  uint64_t window = uncompressedSize < dictionary ? uncompressedSize : dictionary;
  if (window > kLzmaMaxDictionary) return kLzmaDictionaryTooLarge;
  // At least 4 KiB, and a multiple of 16: a place in the window then has
  // the low four bits of the output position, which select the
  // probabilities (pb, lp <= 4).
  if (window < kMinDictionary) window = kMinDictionary;
  *window_ret = (static_cast<uint32_t>(window) + 15) & ~15u;
  return kLzmaOk;
}

// The messages are looked at by FlushBlock for every full output block and
// by RefillInput for every chunk read, so a long entry answers an abort
// without a pump of its own here.
int LzmaDecodeEntry(uint64_t uncompressedSize, bool endMarker) {
  Sfx.InputOverrun = 0;
  BYTE header[kLzmaHeaderSize];
  for (BYTE& byte : header) byte = static_cast<BYTE>(ReadByte());
  // (A header cut short reads as zeros: a properties size of 0, or a stream
  // that ends at once.)
  uint32_t windowSize;
  int checked = CheckLzmaHeader(header, uncompressedSize, &windowSize);
  if (checked != kLzmaOk) return checked;
  unsigned lc = header[4] % 9, lp = header[4] / 9 % 5, pb = header[4] / 45;

  // The window holds the dictionary, or the whole output when that is less.
  ReleaseLzmaWindow();
  BYTE* const window = Window = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, windowSize));
  if (!window) return kLzmaNoMemory;
  window[windowSize - 1] = 0;  // the "previous byte" of the first literal

  for (uint16_t& prob : Probs) prob = kProbInit;
  if (ReadByte() != 0) return kLzmaBadData;  // the encoder always writes a zero first
  Code = 0;
  for (int i = 0; i < 4; i++) Code = Code << 8 | ReadByte();
  Range = 0xFFFFFFFF;

  const unsigned lpMask = (1u << lp) - 1, pbMask = (1u << pb) - 1;
  uint64_t remaining = uncompressedSize;
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
  uint32_t pos = 0, done = 0;  // the next byte's place in the window; what was handed out before it
  bool full = false;           // the window has wrapped: all of it holds output
  unsigned state = 0;
  for (;;) {
    if (Sfx.InputOverrun) return kLzmaBadData;  // the stream ended early
    if (pos - done >= kIoChunkSize) {
      Handout(done, pos);
      done = pos;
    }
    if (remaining == 0 && !endMarker && Code == 0) break;  // finished without a marker
    unsigned posState = pos & pbMask;

    unsigned length;
    uint32_t from;  // where the bytes to write are in the window
    if (!DecodeBit(kIsMatch + state * 16 + posState)) {  // a literal, written in place
      unsigned previous = window[(pos ? pos : windowSize) - 1];
      uint16_t* probs = Probs + kLiteral + 0x300 * (((pos & lpMask) << lc) + (previous >> (8 - lc)));
      unsigned matchByte = 0;
      if (state >= 7) matchByte = 0x100 | window[pos > rep0 ? pos - rep0 - 1 : pos - rep0 - 1 + windowSize];
      window[pos] = static_cast<BYTE>(DecodeTree(probs, 8, matchByte));
      state = kStateAfterLiteral[state];
      from = pos;
      length = 1;
      goto put;
    }

    if (!DecodeBit(kIsRep + state)) {  // a new distance
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      length = DecodeLength(kMatchLen, posState);
      state = state < 7 ? 7 : 10;
      rep0 = DecodeDistance(length);
      if (rep0 == kEndMarker) {
        if (remaining != 0 || Code != 0) return kLzmaBadData;  // a marker too early, or damage before it
        break;
      }
    } else {
      if (!DecodeBit(kIsRepG0 + state)) {  // the last distance
        if (!DecodeBit(kIsRep0Long + state * 16 + posState)) {
          state = state < 7 ? 9 : 11;
          length = static_cast<unsigned>(-1);  // one byte
          goto copy;
        }
      } else {  // one of the three before it, which moves to the front
        uint32_t distance;
        if (!DecodeBit(kIsRepG1 + state)) {
          distance = rep1;
        } else {
          if (!DecodeBit(kIsRepG2 + state)) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      length = DecodeLength(kRepLen, posState);
      state = state < 7 ? 8 : 11;
    }
  copy:
    length += 2;  // the shortest match is two bytes (a short rep, one)
    if (rep0 >= (full ? windowSize : pos)) return kLzmaBadData;  // before the output
    from = pos > rep0 ? pos - rep0 - 1 : pos - rep0 - 1 + windowSize;
  put:
    if (remaining < length) return kLzmaBadData;  // past the output's end
    remaining -= length;
    for (;;) {  // in runs that end where the source or the destination reaches the window's end
      uint32_t run = windowSize - (from > pos ? from : pos);
      if (run > length) run = length;
      length -= run;
      do {
        window[pos++] = window[from++];  // byte by byte: the source may overlap what this copy writes
      } while (--run);
      if (from == windowSize) from = 0;
      if (pos == windowSize) {
        Handout(done, pos);
        pos = done = 0;
        full = true;
      }
      if (!length) break;
    }
  }
  if (Sfx.InputOverrun) return kLzmaBadData;
  Handout(done, pos);
  return kLzmaOk;
}
