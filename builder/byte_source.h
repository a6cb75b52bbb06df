// Random access to bytes that may be far larger than memory: a file read
// with pread, a volume set read as one stream (its files one after the
// other), or bytes already in memory. Readers take what they need in
// pieces, so that nothing they hold grows with the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Reads exactly `length` bytes at `at`; false when they are not all
  // there or a read fails.
  virtual bool Read(uint64_t at, void* out, size_t length) const = 0;

  bool Has(uint64_t at, uint64_t length) const { return at <= Size() && length <= Size() - at; }
};

using SharedBytes = std::shared_ptr<const ByteSource>;

// The file at `path`, kept open while a reference to it lives and read with
// pread; a pipe or device, which cannot be read twice, is read whole
// (ReadWholeFile, with its bound). Nullptr with *error_ret (strerror's
// words) when it cannot be opened or read.
SharedBytes OpenFileBytes(const std::string& path, std::string* error_ret);

// Bytes held in memory (tests, fuzz targets, what a build made).
SharedBytes MemoryBytes(std::vector<uint8_t> bytes);

// The first `size` bytes of `source` (a file with a code signature after
// the part that counts); nullptr when the source is shorter.
SharedBytes FirstBytes(const SharedBytes& source, uint64_t size);

// Sources read one after the other as one stream: a read that runs past the
// end of one goes on in the next.
SharedBytes ConcatenatedBytes(std::vector<SharedBytes> parts);

// The largest piece ReadPieces hands over at once.
constexpr size_t kPieceSize = size_t{1} << 20;

// Calls take(piece, size) for [at, at + length) in order, pieces of at most
// kPieceSize bytes; false when a read fails or `take` returns false.
bool ReadPieces(const ByteSource& source, uint64_t at, uint64_t length,
                const std::function<bool(const uint8_t* piece, size_t size)>& take);

// A window on a source for readers that move through it record by record:
// Fetch hands out a pointer to `length` bytes at `at`, valid until the next
// Fetch, reading `readAhead` bytes (or `length`, when more) in one piece so
// that small records cost no read each. A reader that steps over data
// between its records (the walk of the local records) reads ahead less, so
// that what it reads stays near what it needs.
class ByteWindow {
 public:
  static constexpr size_t kDirectoryReadAhead = size_t{256} << 10;
  static constexpr size_t kRecordReadAhead = size_t{16} << 10;
  explicit ByteWindow(const ByteSource& source, size_t readAhead = kDirectoryReadAhead)
      : source_(source), readAhead_(readAhead) {}
  // False when the bytes are not all in the source (or it cannot be read).
  bool Fetch(uint64_t at, size_t length, const uint8_t** bytes_ret);

 private:
  const ByteSource& source_;
  size_t readAhead_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;
};
