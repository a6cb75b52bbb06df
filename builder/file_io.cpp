// Whole-file reads and atomic writes (see file_io.h).
#include "builder/file_io.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary file being written, removed when a signal (Ctrl-C, a CI
// job's timeout) ends the program before it is complete. One slot: the
// builder writes its files one after another. The path is kept in a plain
// buffer, since the handler may only call async-signal-safe functions.
// Its companions (a volume set's further files) are named after it with
// ".1", ".2", ... appended; companionsToRemove says how many were begun.
char temporaryToRemove[4096];
volatile sig_atomic_t haveTemporaryToRemove = 0;
volatile sig_atomic_t companionsToRemove = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kCompanionSuffixRoom = 12;  // "." and up to 10 digits, and the NUL

// `base` with "." and `number` appended, into `out` (of sizeof
// temporaryToRemove bytes); only what a signal handler may call.
void CompanionPath(const char* base, unsigned long number, char* out) {
  size_t length = 0;
  while (base[length]) out[length] = base[length], length++;
  char digits[12];
  size_t count = 0;
  do digits[count++] = static_cast<char>('0' + number % 10), number /= 10;
  while (number);
  out[length++] = '.';
  while (count) out[length++] = digits[--count];
  out[length] = 0;
}

void RemoveTemporaryAndEnd(int signal) {
  if (haveTemporaryToRemove) {
    unlink(temporaryToRemove);
    static char companion[sizeof temporaryToRemove];
    for (sig_atomic_t i = 1; i <= companionsToRemove; i++) {
      CompanionPath(temporaryToRemove, static_cast<unsigned long>(i), companion);
      unlink(companion);
    }
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

// Handles the ending signals, but leaves alone one that is ignored (as a
// program started with nohup finds SIGHUP).
void WatchTemporary(const std::string& path) {
  static bool installed = false;
  haveTemporaryToRemove = 0;
  companionsToRemove = 0;
  if (path.size() + kCompanionSuffixRoom >= sizeof temporaryToRemove) return;
  memcpy(temporaryToRemove, path.c_str(), path.size() + 1);
  haveTemporaryToRemove = 1;
  if (installed) return;
  installed = true;
  for (int signal : kEndingSignals) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) ::signal(signal, RemoveTemporaryAndEnd);
  }
}

void ForgetTemporary() { haveTemporaryToRemove = 0; }

}  // namespace

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes->clear();
  struct stat info;
  bool regular = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  bool tooLarge = regular && static_cast<uint64_t>(info.st_size) > kLargestWholeFile;
  if (regular && !tooLarge) bytes->reserve(static_cast<size_t>(info.st_size));
  uint8_t chunk[1 << 16];
  size_t got;
  while (!tooLarge && (got = fread(chunk, 1, sizeof chunk, file)) > 0) {
    tooLarge = bytes->size() + got > kLargestWholeFile;
    if (tooLarge) break;
    if (bytes->capacity() < bytes->size() + got) {
      // Doubling, but straight to the largest file once past half of it,
      // so that no last step holds two buffers of about that size at once.
      uint64_t wanted = std::max<uint64_t>(2 * bytes->capacity(), bytes->size() + got);
      bytes->reserve(static_cast<size_t>(wanted > kLargestWholeFile / 2 ? kLargestWholeFile : wanted));
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  bool ok = !ferror(file) && !tooLarge;
  fclose(file);
  if (tooLarge) {
    std::vector<uint8_t>().swap(*bytes);
    errno = EFBIG;
  }
  return ok;
}

AtomicOutputFile::~AtomicOutputFile() {
  if (companionFd_ >= 0) close(companionFd_);
  for (unsigned i = 1; i <= companions_; i++) unlink(CompanionTemporary(i).c_str());
  if (fd_ < 0) return;
  close(fd_);
  unlink(temporary_.c_str());
  ForgetTemporary();
}

std::string AtomicOutputFile::CompanionTemporary(unsigned number) const {
  return temporary_ + "." + std::to_string(number);
}

bool AtomicOutputFile::BeginCompanion(std::string* error) {
  if (companionFd_ >= 0 && close(companionFd_) != 0) {
    companionFd_ = -1;
    return Fail(error);
  }
  companionsToRemove = static_cast<sig_atomic_t>(companions_ + 1);  // before the file exists
  companionFd_ = open(CompanionTemporary(companions_ + 1).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL, 0644);
  if (companionFd_ < 0) return Fail(error);
  companions_++;
  return true;
}

bool AtomicOutputFile::WriteCompanion(const uint8_t* bytes, size_t size, std::string* error) {
  for (size_t written = 0; written < size;) {
    ssize_t put = write(companionFd_, bytes + written, size - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Fail(error);
    written += static_cast<size_t>(put);
  }
  return true;
}

bool AtomicOutputFile::Fail(std::string* error) {
  *error = "cannot write " + path_ + ": " + strerror(errno);
  return false;
}

bool AtomicOutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  temporary_ = path + ".partial-XXXXXX";
  fd_ = mkstemp(temporary_.data());
  if (fd_ < 0) return Fail(error);
  WatchTemporary(temporary_);
  return true;
}

bool AtomicOutputFile::Write(const uint8_t* bytes, size_t size, std::string* error) {
  for (size_t written = 0; written < size;) {
    ssize_t put = write(fd_, bytes + written, size - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Fail(error);
    written += static_cast<size_t>(put);
  }
  return true;
}

bool AtomicOutputFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t size, std::string* error) {
  for (size_t written = 0; written < size;) {
    ssize_t put = pwrite(fd_, bytes + written, size - written, static_cast<off_t>(offset + written));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Fail(error);
    written += static_cast<size_t>(put);
  }
  return true;
}

bool AtomicOutputFile::Commit(std::string* error, const CompanionNamer& companionName) {
  if (companionFd_ >= 0) {
    int fd = companionFd_;
    companionFd_ = -1;
    if (close(fd) != 0) return Fail(error);
  }
  // The companions first, so that the main file, named last, never stands
  // beside a set that is not complete.
  for (; companions_ > 0; companions_--) {
    std::string path = companionName(companions_);
    if (rename(CompanionTemporary(companions_).c_str(), path.c_str()) != 0) {
      *error = "cannot write " + path + ": " + strerror(errno);
      return false;
    }
  }
  int fd = fd_;
  fd_ = -1;
  bool closed = fchmod(fd, 0755) == 0;
  closed = close(fd) == 0 && closed;
  bool named = closed && rename(temporary_.c_str(), path_.c_str()) == 0;
  if (!named) {
    Fail(error);
    unlink(temporary_.c_str());
  }
  ForgetTemporary();
  return named;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  AtomicOutputFile file;
  return file.Open(path, error) && file.Write(bytes.data(), bytes.size(), error) && file.Commit(error);
}

bool MakeParentFolders(const std::string& path, std::string* error) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      *error = "cannot make the folder " + folder + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}
