// libFuzzer target of `dravik-sfx build --zip` on arbitrary bytes: the
// command as users run it (the reader, the data checks and the layout with
// the built-in x86 stub), the input an in-memory file (fuzz_input_file.h),
// the self-extractor written to /dev/shm (memory, not disk) and removed
// after each input.
//
// What must hold:
//   - the command ends with status 0 (built) or 2 (refused with a reason),
//     never a crash or a usage status;
//   - what it builds reads back as a ZIP archive whose entries are the
//     input's, one for one: the same CRC-32s and sizes; the same data bytes
//     and method for an entry the self-extractor reads as it is (stored,
//     deflated, LZMA of properties the stub takes), a deflated or
//     stored one for an entry compressed otherwise (re-encoded); the same name where it is plain ASCII (others are
//     stored in UTF-8);
//   - every name it stores (it judges none) that the self-extractor accepts
//     (the stub's own rules, SelfExtractorAcceptsName) passes the name rules
//     as the fuzz targets read them (fuzz_name_audit.h), also once folded as
//     Windows' best-fit conversion to a code page folds it: no "..", no
//     dot-only component, no device, no character Windows forbids.
//
// An input with an entry in a method the builder re-encodes (bzip2, LZMA,
// XZ, Zstandard, Deflate64) that declares more than kLargestReencodedEntry
// decoded bytes is left out: a few hundred bytes of bzip2 decode to
// gigabytes of zeros, which the builder then deflates, and that work (some
// seconds for 256 MiB, as any build of such an entry takes) would only show
// as a timeout (-timeout=5). The decoders stop at the declared size, so the
// declared size bounds the work; wrap_fuzzer.cpp has the same bound.
//
// Built with clang++ -fsanitize=fuzzer,address,undefined (tests/unit/
// CMakeLists.txt); seeds: archives made by zip, 7z and Python's zipfile
// (fuzz_corpus/make_sfx_corpus.py) and the test data written by others.
#include "builder/build_command.h"
#include "builder/entry_names.h"
#include "builder/file_io.h"
#include "builder/lzma_encoder.h"
#include "builder/zip_reader.h"
#include "builder/zip_reencode.h"
#include "fuzz_input_file.h"
#include "fuzz_name_audit.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

FILE* Report;

constexpr uint64_t kLargestReencodedEntry = 32u << 20;

// True when building from the input would decode more than the bound
// through a re-encoded method (see above).
bool DecodesTooMuch(const uint8_t* data, size_t size) {
  ZipArchive archive;
  std::string error;
  if (!ReadZip(std::vector<uint8_t>(data, data + size), &archive, &error)) return false;
  for (const ZipEntry& e : archive.entries)
    if (CanReencode(e.method) && e.uncompressedSize > kLargestReencodedEntry) return true;
  return false;
}

[[noreturn]] void Finding(const std::string& what) {
  fprintf(Report, "build --zip: %s\n", what.c_str());
  abort();
}

// The self-extractor's path: a file of this process in /dev/shm, removed
// after every input (no folder, which libFuzzer's quick exit would leave).
std::string OutputPath() { return "/dev/shm/dravik-build-zip-fuzz-" + std::to_string(getpid()) + ".exe"; }

// A name in UTF-8 (or plain ASCII) that the self-extractor accepts must
// break no rule, as written or folded.
void AuditAcceptedName(const ZipEntry& entry) {
  bool utf8 = (entry.flags & kFlagUtf8Name) != 0;
  bool ascii = true;
  for (unsigned char c : entry.name) ascii = ascii && c < 0x80;
  if ((!utf8 && !ascii) || !SelfExtractorAcceptsName(entry.name)) return;
  const char* why = FoldedNameBreach(entry.name);
  for (size_t start = 0, end; !why && start <= entry.name.size(); start = end + 1) {
    end = entry.name.find_first_of("/\\", start);
    if (end == std::string::npos) end = entry.name.size();
    why = BrokenRule(entry.name.substr(start, end - start));
  }
  if (why) Finding("the self-extractor accepts \"" + entry.name + "\": " + why);
}

// The entries of the self-extractor, read back, against the input's.
void CompareEntries(const uint8_t* data, size_t size, const std::string& built) {
  std::vector<uint8_t> inputBytes(data, data + size), builtBytes;
  ZipArchive input, output;
  std::string error;
  if (!ReadZip(inputBytes, &input, &error)) Finding("built from an input it cannot read again: " + error);
  if (!ReadWholeFile(built, &builtBytes)) Finding("the self-extractor cannot be read");
  if (!ReadZip(builtBytes, &output, &error)) Finding("the self-extractor is not a readable ZIP archive: " + error);
  if (input.entries.size() != output.entries.size()) Finding("the entry count changed");
  for (size_t i = 0; i < input.entries.size(); i++) {
    const ZipEntry &in = input.entries[i], &out = output.entries[i];
    std::vector<uint8_t> inData, outData;
    if (!ReadStoredData(in, &inData) || !ReadStoredData(out, &outData)) Finding("an entry's data cannot be read back");
    // Stored and deflated entries are kept as they are, and so are the
    // LZMA entries the stub reads (or encrypted ones); the others re-encoded.
    bool keptLzma = in.method == kMethodLzma && out.method == kMethodLzma;
    if (keptLzma && !(in.flags & kFlagEncryptedEntry) && !StubReadsLzmaHeader(inData.data(), inData.size(), in.uncompressedSize))
      Finding("entry " + std::to_string(i) + " (\"" + in.name + "\") kept as LZMA the stub does not read");
    bool readAsItIs = in.method == 0 || in.method == 8 || keptLzma;
    bool asciiName = true;
    for (unsigned char c : in.name) asciiName = asciiName && c < 0x80;
    bool kept = in.crc32 == out.crc32 && in.uncompressedSize == out.uncompressedSize &&
                (!asciiName || in.name == out.name) &&
                (readAsItIs ? in.method == out.method && inData == outData : out.method == 0 || out.method == 8);
    if (!kept) Finding("entry " + std::to_string(i) + " (\"" + in.name + "\") changed");
    AuditAcceptedName(out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzInputFile input;
  static std::string output = OutputPath();
  Report = Report ? Report : SilencePrinting();
  if (DecodesTooMuch(data, size)) return 0;
  input.Write(data, size);
  std::string zipPath = input.path();
  char* argv[] = {const_cast<char*>("-o"), output.data(), const_cast<char*>("--zip"), zipPath.data()};
  int status = BuildCommand(4, argv);
  if (status == 0) {
    CompareEntries(data, size, output);
    unlink(output.c_str());
  } else if (status != 2) {
    Finding("ended with status " + std::to_string(status));
  }
  return 0;
}
