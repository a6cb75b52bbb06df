// Whole-file reads and the all-or-nothing write of an output file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// No file that dravik-sfx reads whole can be larger than a self-extractor
// can be: an archive under 2 GiB after a stub, its resources and a code
// signature. A longer one, or an endless one (/dev/zero, a pipe that never
// ends), is refused with EFBIG ("File too large") once that much has been
// read, or at once for a regular file, rather than filling memory.
constexpr uint64_t kLargestWholeFile = (uint64_t{2} << 30) + (uint64_t{64} << 20);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes_ret);

// Writes `bytes` to a temporary file beside `path` and renames it to `path`,
// so that a failure never leaves a half-written file under the name.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error_ret);

// A file written piece by piece under a temporary name beside its path
// ("OUT.partial-XXXXXX") and renamed to the path only by Commit, so that a
// failure never leaves a half-written file under the name: the temporary
// file is removed when the object goes without a Commit, and also when
// SIGINT, SIGTERM or SIGHUP ends the program while it is open.
class AtomicOutputFile {
 public:
  AtomicOutputFile() = default;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile();

  bool Open(const std::string& path, std::string* error_ret);
  // Appends; WriteAt writes over bytes already written.
  bool Write(const uint8_t* bytes, size_t size, std::string* error_ret);
  bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t size, std::string* error_ret);
  // Companions: further files written one after another beside the file,
  // under temporary names of their own, given their names by Commit and
  // removed with the file when it goes without one. BeginCompanion closes
  // the companion before (so few files are open at once, whatever their
  // number) and starts the next; WriteCompanion appends to it.
  bool BeginCompanion(std::string* error_ret);
  bool WriteCompanion(const uint8_t* bytes, size_t size, std::string* error_ret);
  unsigned Companions() const { return companions_; }
  // The path of companion `number` (1 for the first one begun).
  using CompanionNamer = std::function<std::string(unsigned number)>;

  // Names the companions, then makes the file executable, closes it and
  // gives it its name.
  bool Commit(std::string* error_ret, const CompanionNamer& companionName = nullptr);

 private:
  bool Fail(std::string* error_ret);
  std::string CompanionTemporary(unsigned number) const;
  std::string path_, temporary_;
  int fd_ = -1;
  int companionFd_ = -1;
  unsigned companions_ = 0;
};

// Makes the folders above `path` that do not exist yet, as mkdir -p does.
bool MakeParentFolders(const std::string& path, std::string* error_ret);
