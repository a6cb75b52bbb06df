// Test fixtures for dravik-sfx (see builder_fixture.h).
#include "builder_fixture.h"

#include "stub_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

// Wraps the word in single quotes and turns each quote inside it into '\'' (close, escaped quote,
// reopen), so the shell takes every byte literally; for example it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What a command wrote to the files that caught its output.
static void ReadCapturedOutput(const std::string& out, const std::string& err, CommandResult* result) {
  // The same vector is reused for the second file; each capture is copied into its string
  // unchanged, with no trimming.
  std::vector<uint8_t> bytes = ReadFile(out);
  result->out.assign(bytes.begin(), bytes.end());
  bytes = ReadFile(err);
  result->err.assign(bytes.begin(), bytes.end());
}

CommandResult RunShell(const std::string& commandLine) {
  std::string folder = MakeTempFolder();
  std::string out = folder + "/stdout", err = folder + "/stderr";
  // The command line runs in a subshell so the redirections cover all of it, not just its last
  // command. Output goes to files in a fresh temporary folder, and stdin comes from /dev/null so a
  // command that reads input ends at once.
  int raw = system(("(" + commandLine + ") >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null").c_str());
  CommandResult result;
  // A process ended by a signal gives status -1 rather than an exit code.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ReadCapturedOutput(out, err, &result);
  return result;
}

CommandResult RunSfx(const std::vector<std::string>& args, const std::string& environment) {
  // Assignments written before the program name apply to that one command only; an empty
  // environment adds no leading space.
  std::string line = environment + (environment.empty() ? "" : " ") + ShellQuote(DRAVIK_SFX_PROGRAM);
  for (const std::string& arg : args) line += " " + ShellQuote(arg);
  return RunShell(line);
}

CommandResult RunSfxMeasured(const std::vector<std::string>& args, long* peakKib_ret) {
  std::string folder = MakeTempFolder();
  std::string out = folder + "/stdout", err = folder + "/stderr";
  std::vector<std::string> words = {DRAVIK_SFX_PROGRAM};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings held by words, so words must stay alive and unchanged until
  // execv.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  CommandResult result;
  *peakKib_ret = -1;
  pid_t child = fork();
  if (child == 0) {
    // The sanitizer build's allocator keeps freed blocks aside (256 MiB by
    // default) to catch their later use; the peak measured here is the
    // program's own, so none are kept. The normal build ignores the setting.
    setenv("ASAN_OPTIONS", "quarantine_size_mb=0", 1);
    int in = open("/dev/null", O_RDONLY);
    int toOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int toErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Any failure to set up the three standard streams exits with 127, the same status a failed
    // execv gives.
    if (in < 0 || toOut < 0 || toErr < 0 || dup2(in, 0) < 0 || dup2(toOut, 1) < 0 || dup2(toErr, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers the child
    // copied from the parent.
    _exit(127);
  }
  int raw = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child alone. On failure the result keeps status -1 and
  // empty output.
  if (child < 0 || wait4(child, &raw, 0, &usage) != child) return result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  *peakKib_ret = usage.ru_maxrss;  // KiB on Linux
  ReadCapturedOutput(out, err, &result);
  return result;
}

std::string RequireTool(const std::string& name) {
  CommandResult found = RunShell("command -v " + ShellQuote(name));
  if (found.status != 0 || found.out.empty()) {
    // ADD_FAILURE marks the test failed but lets it go on, so the bare name is returned for the
    // caller to use.
    ADD_FAILURE() << name << " is missing; scripts/setup installs it";
    return name;
  }
  // Only the first line of command -v's output is kept, without its newline.
  return found.out.substr(0, found.out.find('\n'));
}

int LineCount(const std::string& text) {
  int lines = 0;
  // Each pass consumes one line, ending after its newline or at the end of text: "a\nb" counts 2,
  // "a\n" counts 1, "" counts 0.
  for (size_t at = 0; at < text.size(); lines++) {
    size_t end = text.find('\n', at);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

void SetModificationTime(const std::string& path, int64_t unixTime) {
  // Access and modification times are both set to the same whole second.
  struct timeval times[2] = {{static_cast<time_t>(unixTime), 0}, {static_cast<time_t>(unixTime), 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

void MakeSourceTree(const std::string& root) {
  // mkdir results are not checked, so an existing root is reused.
  mkdir(root.c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  mkdir((root + "/empty").c_str(), 0755);
  std::string text = "hello, self-extractor\n";
  WriteFile(root + "/a.txt", std::vector<uint8_t>(text.begin(), text.end()));
  WriteFile(root + "/empty.dat", {});
  std::string lines;
  for (int i = 0; i < 4000; i++) lines += "line " + std::to_string(i) + " of a compressible file\n";
  WriteFile(root + "/sub/b.txt", std::vector<uint8_t>(lines.begin(), lines.end()));
  // The fixed seed gives c.bin the same bytes on every run; each byte keeps only the low 8 bits of
  // a draw.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(5000);
  for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
  WriteFile(root + "/sub/c.bin", noise);
  // "" names root itself. Times are set last because creating entries inside a folder changes that
  // folder's time.
  for (const char* path : {"/a.txt", "/empty.dat", "/sub/b.txt", "/sub/c.bin", "/sub", "/empty", ""})
    SetModificationTime(root + path, kTreeTime);
}

std::vector<uint8_t> BuiltStub(const std::string& arch) {
  // Any arch other than "x64" reads the default stub.
  return ReadFile(arch == "x64" ? DRAVIK_STUB_FILE_X64 : DRAVIK_STUB_FILE);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  // The top byte is widened before shifting by 24 so a value of 0x80 or more does not shift into
  // an int's sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

PeView ReadPeView(const std::vector<uint8_t>& b) {
  PeView v{};
  // e_lfanew sits at offset 60. The file header follows the 4-byte signature, and the optional
  // header follows the 20-byte file header. All offsets read here are the same in PE32 and PE32+.
  v.lfanew = Le32(b, 60);
  uint32_t fileHeaderAt = v.lfanew + 4;
  v.optionalAt = fileHeaderAt + 20;
  v.entryPoint = Le32(b, v.optionalAt + 16);
  v.sectionAlignment = Le32(b, v.optionalAt + 32);
  v.fileAlignment = Le32(b, v.optionalAt + 36);
  v.sizeOfInitializedData = Le32(b, v.optionalAt + 8);
  v.sizeOfImage = Le32(b, v.optionalAt + 56);
  v.sizeOfHeaders = Le32(b, v.optionalAt + 60);
  v.checkSum = Le32(b, v.optionalAt + 64);
  uint16_t count = Le16(b, fileHeaderAt + 2);
  // The section table starts after the optional header, whose size the file header holds at offset
  // 16.
  uint32_t tableAt = v.optionalAt + Le16(b, fileHeaderAt + 16);
  for (uint16_t i = 0; i < count; i++) {
    size_t at = tableAt + 40u * i;
    SectionHeader s;
    // Section headers are 40 bytes each. An 8-byte name has no terminating NUL, hence strnlen.
    s.name.assign(reinterpret_cast<const char*>(&b[at]), strnlen(reinterpret_cast<const char*>(&b[at]), 8));
    s.virtualSize = Le32(b, at + 8);
    s.virtualAddress = Le32(b, at + 12);
    s.rawSize = Le32(b, at + 16);
    s.rawAt = Le32(b, at + 20);
    s.characteristics = Le32(b, at + 36);
    v.sections.push_back(s);
  }
  return v;
}

long FindRecord(const std::vector<uint8_t>& b) {
  static const uint8_t kMarker[8] = {'K', 'A', 'V', 1, 's', 'f', 'x', 2};
  for (size_t at = 0; at + 8 <= b.size(); at++)
    if (!memcmp(&b[at], kMarker, 8)) return static_cast<long>(at);
  return -1;
}

uint32_t ReferencePeChecksum(const std::vector<uint8_t>& image, uint32_t checkSumAt) {
  uint64_t sum = 0;
  for (size_t at = 0; at < image.size(); at += 2) {
    // An odd length pads the last byte with a zero high byte.
    uint32_t word = image[at] | (at + 1 < image.size() ? image[at + 1] << 8 : 0);
    if (at == checkSumAt || at == checkSumAt + 2) word = 0;
    sum += word;
    // Folding after each add keeps the sum near 16 bits: 0xFFFF + 0x0002 = 0x10001 folds to 0x0001
    // + 0x1 = 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  // The file length is added after the last fold.
  return static_cast<uint32_t>(sum + image.size());
}
