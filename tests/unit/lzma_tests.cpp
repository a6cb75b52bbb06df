// The LZMA decoder: streams made by liblzma (every preset, dictionary sizes
// from 4 KiB to 64 MiB, lc/lp/pb variety, with and without the end marker)
// decode to exactly the original bytes, read as an entry's data from a file
// in 64 KiB chunks and written through the output block into a file; the
// window is sized from the properties and the entry; damaged streams and
// bad properties give their result codes.
#include "archive/lzma_decoder.h"
#include "base/recovery.h"
#include "base/sfx_state.h"
#include "output/output_writer.h"
#include "platform/host/host_control.h"
#include "stub_fixture.h"
#include "util/crc32.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// How liblzma is to encode a stream.
struct Encoding {
  uint32_t preset = 6;
  uint32_t dictionary = 1 << 16;
  int lc = 3, lp = 0, pb = 2;
  bool marker = true;  // the end-of-stream marker after the data
  std::vector<uint8_t> presetDictionary;  // history the stream may refer back into
};

// The raw LZMA1 stream of `data`.
std::vector<uint8_t> LzmaStream(const std::vector<uint8_t>& data, const Encoding& e) {
  lzma_options_lzma options;
  EXPECT_FALSE(lzma_lzma_preset(&options, e.preset));
  options.dict_size = e.dictionary;
  options.lc = static_cast<uint32_t>(e.lc);
  options.lp = static_cast<uint32_t>(e.lp);
  options.pb = static_cast<uint32_t>(e.pb);
  if (!e.presetDictionary.empty()) {
    options.preset_dict = e.presetDictionary.data();
    options.preset_dict_size = static_cast<uint32_t>(e.presetDictionary.size());
  }
  // The extended LZMA1 filter leaves the marker out unless asked for it.
  options.ext_flags = e.marker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
  options.ext_size_low = options.ext_size_high = 0;
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream z = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&z, filters), LZMA_OK);
  std::vector<uint8_t> out(data.size() + data.size() / 2 + 4096);
  z.next_in = data.data();
  z.avail_in = data.size();
  z.next_out = out.data();
  z.avail_out = out.size();
  EXPECT_EQ(lzma_code(&z, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(z.total_out);
  lzma_end(&z);
  return out;
}

// An entry's method-14 data: version, properties size, properties, stream.
std::vector<uint8_t> EntryData(const std::vector<uint8_t>& stream, const Encoding& e) {
  std::vector<uint8_t> entry = {9, 20, 5, 0, static_cast<uint8_t>((e.pb * 5 + e.lp) * 9 + e.lc), 0, 0, 0, 0};
  PutU32(entry, 5, e.dictionary);
  entry.insert(entry.end(), stream.begin(), stream.end());
  return entry;
}

std::vector<uint8_t> Encode(const std::vector<uint8_t>& data, const Encoding& e) {
  return EntryData(LzmaStream(data, e), e);
}

// Text-like data with repeats at every distance, runs and some noise.
std::vector<uint8_t> MixedData(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data;
  const std::string words[] = {"range ", "literal ", "distance ", "window ", "\n", "0123456789"};
  while (data.size() < size) {
    switch (random() % 4) {
      case 0: {
        const std::string& w = words[random() % 6];
        data.insert(data.end(), w.begin(), w.end());
        break;
      }
      case 1: data.push_back(static_cast<uint8_t>(random())); break;
      case 2: data.insert(data.end(), random() % 300, static_cast<uint8_t>(random())); break;
      default:
        if (data.size() > 10) {
          size_t from = random() % data.size(), n = random() % 300;
          for (size_t i = 0; i < n; i++) data.push_back(data[from + i % (data.size() - from)]);
        }
    }
  }
  data.resize(size);
  return data;
}

std::vector<uint8_t> RandomData(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> data(size);
  for (uint8_t& b : data) b = static_cast<uint8_t>(random());
  return data;
}

// A repeating pattern: long matches, most of them at one distance.
std::vector<uint8_t> RepetitiveData(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>("LZMA window "[i % 12] + (i >> 16));
  return data;
}

// Decodes entries as the extraction does: the entry's data read from a file
// through InputBuffer, the output through the 64 KiB block into a file; the
// caller (this fixture) writes the last partial block.
class LzmaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStubAndHost();
    BuildCrcTable();
    inputBuffer_.assign(kIoBlockAlloc, 0);
    outputBlock_.assign(kIoBlockAlloc, 0);
    messages_.assign(kMessageBufferSize, 0);
    Sfx.InputBuffer = inputBuffer_.data();
    Sfx.OutputBlock = outputBlock_.data();
    Sfx.MessageBuffer = messages_.data();
    folder_ = MakeTempFolder();
    heldBefore_ = HostBlocksHeld();  // the message table's
  }
  // Blocks held beyond those of the start-up state.
  size_t BlocksHeld() const { return HostBlocksHeld() - heldBefore_; }
  void TearDown() override {
    ReleaseLzmaWindow();
    EXPECT_EQ(BlocksHeld(), 0u) << "the window is freed by ReleaseLzmaWindow";
  }

  // Opens `entry` as the archive's current entry data and the output file,
  // as the extraction would, ready for LzmaDecodeEntry.
  void OpenEntry(const std::vector<uint8_t>& entry) {
    std::string input = folder_ + "/entry.lzma";
    WriteFile(input, entry);
    Sfx.ArchiveFile = _lopen(input.c_str(), OF_READ);
    EXPECT_NE(Sfx.ArchiveFile, HFILE_ERROR);
    Sfx.ArchivePosition = Sfx.FilePosition = 0;
    Sfx.EntryDataLeft = entry.size();
    Sfx.InputAvailable = 0;
    Sfx.OutputFile = _lcreat((folder_ + "/out.bin").c_str(), 0);
    EXPECT_NE(Sfx.OutputFile, HFILE_ERROR);
    Sfx.BlockCursor = Sfx.OutputBlock;
    Sfx.BlockFill = 0;
    Sfx.BytesWritten = 0;
    Sfx.RunningCrc = kCrcPreset;
  }

  // Decodes `entry` declared as `size` bytes; its output in *out.
  int Decode(const std::vector<uint8_t>& entry, uint64_t size, bool marker, std::vector<uint8_t>* out) {
    std::string output = folder_ + "/out.bin";
    OpenEntry(entry);
    int result = LzmaDecodeEntry(size, marker);
    EXPECT_LE(Sfx.BlockFill, kIoChunkSize - 1) << "a full block was left unwritten";
    if (Sfx.BlockFill) FlushBlock();
    _lclose(Sfx.OutputFile);
    _lclose(Sfx.ArchiveFile);
    Sfx.OutputFile = Sfx.ArchiveFile = 0;
    *out = ReadFile(output);
    return result;
  }

  // Encodes `data`, decodes it and expects the same bytes back.
  void RoundTrip(const std::vector<uint8_t>& data, const Encoding& e, const std::string& what) {
    std::vector<uint8_t> out;
    ASSERT_EQ(Decode(Encode(data, e), data.size(), e.marker, &out), kLzmaOk) << what;
    ASSERT_EQ(out.size(), data.size()) << what;
    ASSERT_TRUE(out == data) << what;
    ASSERT_EQ(Sfx.RunningCrc ^ kCrcPreset, crc32(0, data.data(), static_cast<uInt>(data.size()))) << what;
  }

  std::vector<BYTE> inputBuffer_, outputBlock_;
  std::vector<CHAR> messages_;
  std::string folder_;
  size_t heldBefore_ = 0;
};

// ---- liblzma's streams decode to their data --------------------------------------

struct DataCase {
  const char* name;
  std::vector<uint8_t> data;
};

std::vector<DataCase> DataCases() {
  return {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"mixed 100,000", MixedData(100000, 1)},
      {"random 150,000 (stored-like, chunks of input)", RandomData(150000, 2)},
      {"repetitive 600,000", RepetitiveData(600000)},
  };
}

TEST_F(LzmaTest, EveryPresetWithAndWithoutMarker) {
  const uint32_t presets[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9 | LZMA_PRESET_EXTREME};
  for (const DataCase& c : DataCases())
    for (uint32_t preset : presets)
      for (bool marker : {true, false}) {
        Encoding e;
        e.preset = preset;
        // The dictionary sized to the entry, as the builder does.
        e.dictionary = c.data.size() < 4096 ? 4096 : static_cast<uint32_t>(c.data.size());
        e.marker = marker;
        RoundTrip(c.data, e, std::string(c.name) + " preset " + std::to_string(preset & 0xFF) +
                                 (preset & LZMA_PRESET_EXTREME ? "e" : "") + (marker ? " marker" : " no marker"));
      }
}

// Dictionaries smaller than the data make the window wrap, with matches
// across its end; larger ones are cut to the entry's size.
TEST_F(LzmaTest, DictionarySizes) {
  const uint32_t dictionaries[] = {4096, 5000, 65536, 100000, 1u << 20, 1u << 24, kLzmaMaxDictionary};
  std::vector<uint8_t> data = MixedData(400000, 3);
  for (uint32_t dictionary : dictionaries)
    for (bool marker : {true, false}) {
      Encoding e;
      e.preset = 9;
      e.dictionary = dictionary;
      e.marker = marker;
      RoundTrip(data, e, "dictionary " + std::to_string(dictionary) + (marker ? " marker" : ""));
    }
}

TEST_F(LzmaTest, LiteralAndPositionBits) {
  struct Bits {
    int lc, lp, pb;
  };
  const Bits cases[] = {{0, 0, 0}, {3, 0, 2}, {4, 0, 4}, {0, 4, 4}, {1, 3, 1}, {2, 2, 0}, {0, 0, 4}, {3, 1, 3}};
  std::vector<uint8_t> data = MixedData(120000, 4);
  for (const Bits& b : cases) {
    Encoding e;
    e.lc = b.lc;
    e.lp = b.lp;
    e.pb = b.pb;
    RoundTrip(data, e, "lc " + std::to_string(b.lc) + " lp " + std::to_string(b.lp) + " pb " + std::to_string(b.pb));
  }
}

// The window is max(4096, min(dictionary, size)) bytes, allocated once per
// entry; a dictionary smaller than 4096 in the properties means 4096.
TEST_F(LzmaTest, WindowSize) {
  struct WindowCase {
    uint32_t encoderDictionary, headerDictionary;
    size_t size;
    size_t window;
  };
  const WindowCase cases[] = {
      {kLzmaMaxDictionary, kLzmaMaxDictionary, 1000, 4096},
      {kLzmaMaxDictionary, kLzmaMaxDictionary, 300000, 300000},
      {8192, 8192, 300000, 8192},
      {4096, 0, 20000, 4096},
      {4096, 100, 20000, 4096},
      {4096, 4096, 0, 4096},
  };
  for (const WindowCase& c : cases) {
    std::vector<uint8_t> data = MixedData(c.size, 5), out;
    Encoding e;
    e.dictionary = c.encoderDictionary;
    std::vector<uint8_t> entry = Encode(data, e);
    PutU32(entry, 5, c.headerDictionary);
    HostReset();  // the largest allocation so far
    ASSERT_EQ(Decode(entry, data.size(), true, &out), kLzmaOk) << c.headerDictionary << " " << c.size;
    EXPECT_TRUE(out == data);
    EXPECT_EQ(HostLargestAllocation(), c.window) << c.headerDictionary << " " << c.size;
    EXPECT_EQ(BlocksHeld(), 1u) << "one window, kept until ReleaseLzmaWindow";
  }
}

// A marker right after the data is accepted when none is asked for.
TEST_F(LzmaTest, MarkerAcceptedWhenNotRequired) {
  std::vector<uint8_t> data = MixedData(70000, 6), out;
  EXPECT_EQ(Decode(Encode(data, Encoding{}), data.size(), false, &out), kLzmaOk);
  EXPECT_TRUE(out == data);
}

// ---- damaged streams ----------------------------------------------------------------

struct DamageCase {
  const char* name;
  std::vector<uint8_t> entry;
  uint64_t size;
  bool marker;
  int result;
};

std::vector<DamageCase> DamageCases() {
  std::vector<uint8_t> data = MixedData(20000, 7);
  Encoding withMarker, noMarker;
  noMarker.marker = false;
  std::vector<uint8_t> marked = Encode(data, withMarker), unmarked = Encode(data, noMarker);
  auto with = [](std::vector<uint8_t> entry, size_t at, uint8_t value) {
    entry[at] = value;
    return entry;
  };
  auto dictionary = [](std::vector<uint8_t> entry, uint32_t size) {
    PutU32(entry, 5, size);
    return entry;
  };
  auto insertAt = [](std::vector<uint8_t> entry, size_t at, uint8_t value) {
    entry.insert(entry.begin() + static_cast<long>(at), value);
    return entry;
  };
  // Matches into history the decoder never had: the encoder was given a
  // preset dictionary, and the data repeat a piece of it, so the stream is
  // matches only (whose decoding does not depend on the bytes they copy).
  Encoding history;
  history.presetDictionary = RandomData(5000, 8);
  std::vector<uint8_t> echo(history.presetDictionary.begin() + 1000, history.presetDictionary.begin() + 3000);
  // The same bytes through a window too small for their distances.
  Encoding wide;
  wide.dictionary = 1 << 20;
  std::vector<uint8_t> farRepeat = RandomData(10000, 9);
  farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.end());
  const uint64_t n = data.size();
  return {
      {"lc + lp = 5", with(marked, 4, (2 * 5 + 1) * 9 + 4), n, true, kLzmaBadData},
      {"lc 8", with(marked, 4, 8), n, true, kLzmaBadData},
      {"properties byte 225 (pb 5)", with(marked, 4, 225), n, true, kLzmaBadData},
      {"properties byte 255", with(marked, 4, 255), n, true, kLzmaBadData},
      {"properties size 4", with(marked, 2, 4), n, true, kLzmaBadData},
      {"properties size 6", insertAt(with(marked, 2, 6), 9, 0), n, true, kLzmaBadData},
      {"properties size 0x105", with(marked, 3, 1), n, true, kLzmaBadData},
      {"dictionary 64 MiB + 1 for an entry larger than 64 MiB", dictionary(marked, kLzmaMaxDictionary + 1),
       kLzmaMaxDictionary + 1ull, true, kLzmaDictionaryTooLarge},
      {"dictionary 4 GiB - 1 for an entry of 4 GiB", dictionary(marked, 0xFFFFFFFF), 1ull << 32, true,
       kLzmaDictionaryTooLarge},
      {"first range byte not zero", with(marked, 9, 1), n, true, kLzmaBadData},
      {"marker missing when required", unmarked, n, true, kLzmaBadData},
      {"data beyond the size (marker)", marked, n - 1, true, kLzmaBadData},
      {"data beyond the size (no marker)", unmarked, n - 1, false, kLzmaBadData},
      {"data beyond a size of 0", unmarked, 0, false, kLzmaBadData},
      {"marker before the size", marked, n + 1, true, kLzmaBadData},
      {"marker before the size, none required", marked, n + 1, false, kLzmaBadData},
      {"stream ends before the size", unmarked, n + 1, false, kLzmaBadData},
      {"header only", std::vector<uint8_t>(marked.begin(), marked.begin() + 9), n, true, kLzmaBadData},
      {"nothing at all", {}, n, true, kLzmaBadData},
      {"distance before the first byte", Encode(echo, history), echo.size(), true, kLzmaBadData},
      {"distance beyond the dictionary", dictionary(Encode(farRepeat, wide), 4096), farRepeat.size(), true,
       kLzmaBadData},
  };
}

TEST_F(LzmaTest, DamagedStreams) {
  for (const DamageCase& c : DamageCases()) {
    std::vector<uint8_t> out;
    HostReset();
    EXPECT_EQ(Decode(c.entry, c.size, c.marker, &out), c.result) << c.name;
    if (c.result == kLzmaDictionaryTooLarge) {
      EXPECT_EQ(HostLargestAllocation(), 0u) << c.name << ": refused before allocating";
    }
    EXPECT_LE(out.size(), c.size) << c.name;
  }
}

// Cut anywhere (inside the header, the first range bytes, the symbols or
// the marker), the stream is damaged, with or without a marker.
TEST_F(LzmaTest, TruncatedAnywhere) {
  std::vector<uint8_t> data = MixedData(3000, 10);
  for (bool marker : {true, false}) {
    Encoding e;
    e.marker = marker;
    std::vector<uint8_t> entry = Encode(data, e), out;
    for (size_t cut = 0; cut < entry.size(); cut++) {
      std::vector<uint8_t> part(entry.begin(), entry.begin() + static_cast<long>(cut));
      ASSERT_EQ(Decode(part, data.size(), marker, &out), kLzmaBadData) << "cut at " << cut << " of " << entry.size();
    }
  }
}

// A new entry frees the last one's window first; so does ReleaseLzmaWindow,
// also when called twice.
TEST_F(LzmaTest, OneWindowAtATime) {
  std::vector<uint8_t> data = MixedData(10000, 11), out;
  std::vector<uint8_t> entry = Encode(data, Encoding{});
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(Decode(entry, data.size(), true, &out), kLzmaOk);
    EXPECT_EQ(BlocksHeld(), 1u);
  }
  ReleaseLzmaWindow();
  ReleaseLzmaWindow();
  EXPECT_EQ(BlocksHeld(), 0u);
  // A refused entry leaves no window behind.
  PutU32(entry, 5, kLzmaMaxDictionary + 1);
  EXPECT_EQ(Decode(entry, kLzmaMaxDictionary + 1ull, true, &out), kLzmaDictionaryTooLarge);
  EXPECT_EQ(BlocksHeld(), 0u);
}

// A dictionary larger than the entry is never used whole: a small entry
// that declares one beyond the bound (as 7-Zip's -mx=9 does for every
// entry of a large archive) decodes with a window of its own size.
TEST_F(LzmaTest, LargeDictionarySmallEntry) {
  std::vector<uint8_t> data = MixedData(10000, 12), out;
  std::vector<uint8_t> entry = Encode(data, Encoding{});
  for (uint32_t declared : {kLzmaMaxDictionary + 1, 112u << 20, 0xFFFFFFFFu}) {
    PutU32(entry, 5, declared);
    HostReset();
    ASSERT_EQ(Decode(entry, data.size(), true, &out), kLzmaOk) << declared;
    EXPECT_TRUE(out == data) << declared;
    EXPECT_LE(HostLargestAllocation(), 64u << 10) << declared;
  }
}

// The user's abort, confirmed at a block written during a long entry, ends
// the decoding through the run's recovery point.
TEST_F(LzmaTest, AbortDuringLongEntry) {
  std::vector<uint8_t> data = RepetitiveData(4 << 20);
  std::vector<uint8_t> entry = Encode(data, Encoding{});
  HostQueuePumpAnswers({false, false, true});
  OpenEntry(entry);  // before the recovery point: the jump back skips no destructor
  volatile bool aborted = true;
  if (!RecoveryPoint(Sfx.StartupRecovery)) {
    LzmaDecodeEntry(data.size(), true);
    aborted = false;
  }
  EXPECT_TRUE(aborted);
  EXPECT_EQ(Sfx.ExitCode, kExitCancelled);
  EXPECT_LT(Sfx.BytesWritten, data.size() / 4);
  _lclose(Sfx.OutputFile);
  _lclose(Sfx.ArchiveFile);
  Sfx.OutputFile = Sfx.ArchiveFile = 0;
}

}  // namespace
