// Sources of bytes read in pieces (see byte_source.h).
#include "builder/byte_source.h"

#include "builder/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Reads exactly `length` bytes at `at` of an open file.
bool ReadFully(int fd, uint64_t at, void* out, size_t length) {
  // The loop copes with pread returning fewer bytes than asked by moving the buffer, the offset
  // and the count on together. EINTR is retried, and a return of 0 counts as failure, so a file
  // that ended early (for example, one that shrank after it was opened) gives false. pread leaves
  // the descriptor's own offset alone.
  auto* to = static_cast<uint8_t*>(out);
  while (length > 0) {
    ssize_t got = pread(fd, to, length, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    to += got;
    at += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

class FileBytes : public ByteSource {
 public:
  // Owns `fd`, which the destructor closes; `size` is fixed when the object is made, so later
  // growth of the file is never seen.
  FileBytes(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBytes() override { close(fd_); }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t at, void* out, size_t length) const override {
    // Has bounds the request by the size recorded at open, and ReadFully still fails if the file
    // is now shorter than that.
    return Has(at, length) && ReadFully(fd_, at, out, length);
  }

 private:
  int fd_;
  uint64_t size_;
};

class MemoryByteSource : public ByteSource {
 public:
  explicit MemoryByteSource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_.size(); }
  bool Read(uint64_t at, void* out, size_t length) const override {
    if (!Has(at, length)) return false;
    // A zero-length read (allowed at `at == Size()`) skips memcpy, because memcpy needs valid
    // pointers even for zero bytes and an empty vector's data() may be null.
    if (length) memcpy(out, bytes_.data() + at, length);
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
};

class FirstBytesOf : public ByteSource {
 public:
  // `size` is not checked against the source here; FirstBytes refuses a source shorter than it.
  FirstBytesOf(SharedBytes source, uint64_t size) : source_(std::move(source)), size_(size) {}
  uint64_t Size() const override { return size_; }
  // Has bounds reads by the shortened size, so the bytes past it stay unreachable even though
  // `source_` holds them.
  bool Read(uint64_t at, void* out, size_t length) const override { return Has(at, length) && source_->Read(at, out, length); }

 private:
  SharedBytes source_;
  uint64_t size_;
};

// The parts one after the other; a read that runs past one part's end goes
// on in the next.
class ConcatenatedByteSource : public ByteSource {
 public:
  // starts_[i] is where volume i begins in the joined stream: volumes of 100, 0 and 50 bytes give
  // starts {0, 100, 100} and size_ 150.
  explicit ConcatenatedByteSource(std::vector<SharedBytes> volumes) : volumes_(std::move(volumes)) {
    for (const SharedBytes& volume : volumes_) {
      starts_.push_back(size_);
      size_ += volume->Size();
    }
  }
  uint64_t Size() const override { return size_; }
  bool Read(uint64_t at, void* out, size_t length) const override {
    if (!Has(at, length)) return false;
    auto* to = static_cast<uint8_t*>(out);
    // Picks the last volume whose start is at or before `at`: with starts {0, 100, 100} and at
    // 100, upper_bound gives 3, so i is 2, and the empty volume is passed over.
    size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
    while (length > 0) {
      uint64_t inVolume = at - starts_[i];
      // A read at 90 of 20 bytes over volumes of 100, 0 and 50 takes 10 bytes from volume 0, then
      // 0 from the empty one (no Read call), then 10 from offset 0 of the last. Has ensures the
      // loop ends before running out of volumes.
      size_t part = static_cast<size_t>(std::min<uint64_t>(length, volumes_[i]->Size() - inVolume));
      if (part && !volumes_[i]->Read(inVolume, to, part)) return false;
      to += part;
      at += part;
      length -= part;
      i++;
    }
    return true;
  }

 private:
  std::vector<SharedBytes> volumes_;
  std::vector<uint64_t> starts_;
  uint64_t size_ = 0;
};

}  // namespace

SharedBytes OpenFileBytes(const std::string& path, std::string* error_ret) {
  // O_CLOEXEC keeps the descriptor out of any program this process starts.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
    return std::make_shared<FileBytes>(fd, static_cast<uint64_t>(info.st_size));
  *error_ret = strerror(errno);
  // A failed open returns at once with open's own message.
  if (fd < 0) return nullptr;
  // The descriptor is closed because ReadWholeFile opens the path again by name.
  close(fd);
  // Not a regular file (a pipe, a device): it cannot be read twice, so it is
  // read whole, within the bound of whole-file reads (file_io.h).
  std::vector<uint8_t> bytes;
  // A directory is refused with EISDIR's text. Otherwise the message comes from errno after
  // ReadWholeFile fails.
  if (S_ISDIR(info.st_mode) || !ReadWholeFile(path, &bytes)) {
    *error_ret = strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
    return nullptr;
  }
  return MemoryBytes(std::move(bytes));
}

SharedBytes MemoryBytes(std::vector<uint8_t> bytes) { return std::make_shared<MemoryByteSource>(std::move(bytes)); }

SharedBytes FirstBytes(const SharedBytes& source, uint64_t size) {
  // A size equal to the source's is accepted. The returned source holds a reference to `source`,
  // which keeps it alive.
  if (source->Size() < size) return nullptr;
  return std::make_shared<FirstBytesOf>(source, size);
}

SharedBytes ConcatenatedBytes(std::vector<SharedBytes> parts) {
  // The parts are read in the order given; their starts are worked out once, when the object is
  // made.
  return std::make_shared<ConcatenatedByteSource>(std::move(parts));
}

bool ReadPieces(const ByteSource& source, uint64_t at, uint64_t length,
                const std::function<bool(const uint8_t*, size_t)>& take) {
  // The whole range is checked first, so `take` sees nothing from a request that cannot be met.
  if (!source.Has(at, length)) return false;
  // The buffer is only as big as the first piece, and a zero length reads nothing and returns
  // true. 2.5 MiB arrives as 1 MiB, 1 MiB and 0.5 MiB in the same buffer, so `take` must copy
  // whatever it keeps.
  std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(length, kPieceSize)));
  while (length > 0) {
    size_t size = static_cast<size_t>(std::min<uint64_t>(length, piece.size()));
    if (!source.Read(at, piece.data(), size) || !take(piece.data(), size)) return false;
    at += size;
    length -= size;
  }
  return true;
}

bool ByteWindow::Fetch(uint64_t at, size_t length, const uint8_t** bytes_ret) {
  if (!source_.Has(at, length)) return false;
  // Written as `at - start_ <= size - length` so nothing can overflow. With start_ 1000 and a
  // 16384-byte buffer, a fetch of 400 bytes at 17000 gives 16000 > 15984, so it falls outside and
  // the buffer is refilled.
  bool inside = at >= start_ && length <= buffer_.size() && at - start_ <= buffer_.size() - length;
  if (!inside) {
    // Read ahead: records follow one another, so the next one is usually here.
    size_t size = static_cast<size_t>(std::min<uint64_t>(std::max(length, readAhead_), source_.Size() - at));
    buffer_.resize(size);
    start_ = at;
    if (!source_.Read(at, buffer_.data(), size)) {
      // Emptied so that bytes from a failed read can never count as inside on a later Fetch.
      buffer_.clear();
      return false;
    }
  }
  *bytes_ret = buffer_.data() + (at - start_);
  return true;
}
