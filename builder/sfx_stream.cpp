// Writing a self-extractor as its archive is made (see sfx_stream.h).
#include "builder/sfx_stream.h"

#include "base/zip_records.h"
#include "builder/file_io.h"
#include "builder/lzma_encoder.h"
#include "builder/volume_set.h"
#include "builder/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

// The stream of the self-extractor's bytes from its archive on: into the
// program's file up to the volume size, then, for a volume set, into one
// companion file after another, each of the volume size but the last.
// Positions count from the program's first byte.
class VolumeStream {
 public:
  VolumeStream(AtomicOutputFile& file, uint64_t archiveAt, uint64_t volumeSize)
      : file_(file), position_(archiveAt), archiveAt_(archiveAt), volumeSize_(volumeSize) {}

  bool Write(const uint8_t* bytes, size_t size, std::string* error) {
    while (size > 0) {
      uint64_t volume = VolumeOf(position_);
      size_t piece = size;
      if (volumeSize_) piece = static_cast<size_t>(std::min<uint64_t>(size, (volume + 1) * volumeSize_ - position_));
      if (volume == 0) {
        if (!file_.Write(bytes, piece, error)) return false;
        checksum_.Add(bytes, piece, position_);
      } else {
        if (volume > file_.Companions() && !BeginVolume(volume, error)) return false;
        if (!file_.WriteCompanion(bytes, piece, error)) return false;
      }
      position_ += piece;
      bytes += piece;
      size -= piece;
    }
    return true;
  }

  bool Write(const std::vector<uint8_t>& bytes, std::string* error) { return Write(bytes.data(), bytes.size(), error); }

  uint64_t Position() const { return position_; }
  uint64_t ArchiveBytes() const { return position_ - archiveAt_; }
  bool IsSet() const { return volumeSize_ != 0; }
  uint64_t VolumeSize() const { return volumeSize_; }

  // The volume (0-based) holding the byte at `position`.
  uint64_t VolumeOf(uint64_t position) const { return volumeSize_ ? position / volumeSize_ : 0; }

  // Where the record at `position` lies: its volume and its offset there.
  RecordPlace PlaceOf(uint64_t position) const {
    uint64_t volume = VolumeOf(position);
    return RecordPlace{static_cast<uint32_t>(volume), position - volume * volumeSize_};
  }

  // The program's own bytes from the archive on, summed for its checksum.
  const PeChecksum& Checksum() const { return checksum_; }

 private:
  bool BeginVolume(uint64_t volume, std::string* error) {
    if (volume + 1 > kMostVolumes) {
      *error = "the volume set would need more than " + std::to_string(kMostVolumes) +
               " files: give a larger --volume-size";
      return false;
    }
    return file_.BeginCompanion(error);
  }

  AtomicOutputFile& file_;
  uint64_t position_, archiveAt_, volumeSize_;
  PeChecksum checksum_;
};

// The archive written into a VolumeStream, with its running facts: the
// central directory so far, the entry count and the uncompressed total.
// What takes each piece of a file read in pieces; false stops the reading
// (its reason in the error already given).
using PieceSink = std::function<bool(const uint8_t* bytes, size_t length)>;

// Reads the `size` bytes of the file at `path` in pieces, each added to
// *crc_ret and, when `sink` is given, handed to it; false when the file
// cannot be read, its size is no longer `size`, or the sink fails.
bool ReadInPieces(const std::string& path, uint64_t size, const PieceSink& sink, uint32_t* crc_ret,
                  std::string* error) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  std::vector<uint8_t> piece(kStreamedPiece);
  uint64_t done = 0;
  uLong crc = crc32(0, nullptr, 0);
  bool ok = true;
  for (size_t got; ok && (got = fread(piece.data(), 1, piece.size(), file)) > 0; done += got) {
    crc = crc32_z(crc, piece.data(), got);
    ok = done + got <= size && (!sink || sink(piece.data(), got));
  }
  bool failed = ferror(file);
  fclose(file);
  if (failed) {
    *error = "cannot read " + path + ": " + strerror(errno);
    return false;
  }
  if (!ok && done <= size) return false;  // the sink's error
  if (done != size) {
    *error = path + " changed while the self-extractor was built (its size is no longer " + std::to_string(size) + ")";
    return false;
  }
  *crc_ret = static_cast<uint32_t>(crc);
  return true;
}

// A file of the builder's own, without a name, in `folder` (or, where the
// file system cannot make one there, in the system's temporary folder):
// gone once closed, also when a signal ends the program.
FILE* AnonymousFile(const std::string& folder) {
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    FILE* file = fdopen(fd, "w+b");
    if (file) return file;
    close(fd);
  }
  return tmpfile();
}

// A file compressed piece by piece into an anonymous file beside the
// output, with the file's CRC-32 counted on the way: memory holds the
// encoder's state and a piece, whatever the file's size. Deflate is zlib's
// (at `level`, clamped to zlib's 9, the same bytes on every run), LZMA the
// builder's own settings (lzma_encoder.h).
class SpilledEntry {
 public:
  ~SpilledEntry() {
    if (file_) fclose(file_);
  }

  bool Make(const std::string& path, uint64_t size, const EntryWork& work, const std::string& folder, std::string* error) {
    if (work.method == EntryMethod::Lzma) return MakeLzma(path, size, folder, error);
    int level = work.level;
    file_ = AnonymousFile(folder);
    if (!file_) {
      *error = std::string("cannot make a temporary file: ") + strerror(errno);
      return false;
    }
    z_stream z{};
    if (deflateInit2(&z, level > 9 ? 9 : level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
      *error = "cannot start zlib's deflate";
      return false;
    }
    std::vector<uint8_t> out(kStreamedPiece);
    bool written = true;
    auto deflatePiece = [&](const uint8_t* bytes, size_t length, int flush) {
      z.next_in = const_cast<uint8_t*>(bytes);
      z.avail_in = static_cast<uInt>(length);
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        size_t produced = out.size() - z.avail_out;
        written = written && fwrite(out.data(), 1, produced, file_) == produced;
        size_ += produced;
      } while (z.avail_out == 0);
    };
    auto feed = [&](const uint8_t* bytes, size_t length) { deflatePiece(bytes, length, Z_NO_FLUSH); return written; };
    bool read = ReadInPieces(path, size, feed, &crc_, error);
    if (read) deflatePiece(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    if (read && (!written || fflush(file_) != 0)) {
      *error = std::string("cannot write a temporary file: ") + strerror(errno);
      return false;
    }
    return read;
  }

  // The method the compressed bytes are in.
  uint16_t Method() const { return method_; }

 private:
  bool MakeLzma(const std::string& path, uint64_t size, const std::string& folder, std::string* error) {
    method_ = 14;
    file_ = AnonymousFile(folder);
    if (!file_) {
      *error = std::string("cannot make a temporary file: ") + strerror(errno);
      return false;
    }
    bool written = true;
    LzmaPieceEncoder encoder(size, [&](const uint8_t* bytes, size_t length) {
      written = fwrite(bytes, 1, length, file_) == length;
      size_ += length;
      return written;
    });
    bool encoded = true;
    auto feed = [&](const uint8_t* bytes, size_t length) { return encoded = encoder.Feed(bytes, length); };
    bool read = ReadInPieces(path, size, feed, &crc_, error);
    if (!read && encoded) return false;  // the file's own failure
    if (!encoded || !encoder.Finish() || !written || fflush(file_) != 0) {
      *error = written ? std::string("the LZMA encoder failed (out of memory?)")
                       : std::string("cannot write a temporary file: ") + strerror(errno);
      return false;
    }
    return true;
  }

 public:

  uint64_t Size() const { return size_; }
  uint32_t Crc() const { return crc_; }

  // Writes the compressed bytes to `stream`.
  bool CopyTo(VolumeStream& stream, std::string* error) {
    std::vector<uint8_t> piece(kStreamedPiece);
    rewind(file_);
    uint64_t done = 0;
    for (size_t got; (got = fread(piece.data(), 1, piece.size(), file_)) > 0; done += got)
      if (!stream.Write(piece.data(), got, error)) return false;
    if (done == size_) return true;
    *error = std::string("cannot read back a temporary file: ") + strerror(errno);
    return false;
  }

 private:
  FILE* file_ = nullptr;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
  uint16_t method_ = 8;
};

bool Changed(const std::string& path, std::string* error) {
  *error = path + " changed while the self-extractor was built";
  return false;
}

class ArchiveOutput {
 public:
  ArchiveOutput(VolumeStream& stream, const ImageHead& head, const ZipArchive& archive)
      : stream_(stream), head_(head), comment_(archive.comment) {}

  // Writes one entry's local record and notes its central header; the
  // entry's data is released. False when a single file would outgrow its
  // limit.
  bool AddEntry(ZipEntry& entry, std::string* error) {
    uint64_t storedSize = StoredSize(entry);
    std::vector<uint8_t> header = LocalHeader(entry), descriptor = LocalDescriptor(entry);
    uint64_t recordSize = header.size() + storedSize + descriptor.size();
    if (!stream_.IsSet() && !CheckImageSize(head_, stream_.ArchiveBytes() + recordSize, error)) return false;
    lastHeaderAt_ = directory_.size();
    std::vector<uint8_t> centralHeader = CentralHeader(entry, storedSize, stream_.PlaceOf(stream_.Position()));
    directory_.insert(directory_.end(), centralHeader.begin(), centralHeader.end());
    count_++;
    totalSize_ += entry.uncompressedSize;
    bool written = stream_.Write(header, error) && WriteStoredData(entry, error) && stream_.Write(descriptor, error);
    entry.data = std::vector<uint8_t>();
    entry.stored = StoredBytes{};
    return written;
  }

  // Writes one stored entry whose data stays in its file at `path`: read
  // once for its CRC-32, then copied piece by piece, so that memory holds
  // a piece, whatever the file's size. False when the file cannot be read
  // or has changed size since the walk, or a single file outgrows its limit.
  //
  // Unless `work` stores every entry, the file is compressed piece by
  // piece into an anonymous file in `spillFolder` first, and stored
  // instead when that does not make it smaller.
  bool AddStreamedEntry(ZipEntry& entry, const std::string& path, const EntryWork& work,
                        const std::string& spillFolder, std::string* error) {
    uint64_t size = entry.uncompressedSize;
    SpilledEntry deflated;
    bool useDeflated = false;
    if (!StoresAll(work)) {
      if (!deflated.Make(path, size, work, spillFolder, error)) return false;
      entry.crc32 = deflated.Crc();
      useDeflated = deflated.Size() < size;
    } else if (!ReadInPieces(path, size, nullptr, &entry.crc32, error)) {
      return false;
    }
    if (useDeflated) {
      entry.method = deflated.Method();
      entry.versionNeeded = deflated.Method() == 14 ? kLzmaVersionNeeded : 20;
    }
    uint64_t storedSize = useDeflated ? deflated.Size() : size;
    std::vector<uint8_t> header = LocalHeader(entry, storedSize);
    if (!stream_.IsSet() && !CheckImageSize(head_, stream_.ArchiveBytes() + header.size() + storedSize, error))
      return false;
    lastHeaderAt_ = directory_.size();
    std::vector<uint8_t> centralHeader = CentralHeader(entry, storedSize, stream_.PlaceOf(stream_.Position()));
    directory_.insert(directory_.end(), centralHeader.begin(), centralHeader.end());
    count_++;
    totalSize_ += size;
    if (!stream_.Write(header, error)) return false;
    if (useDeflated) return deflated.CopyTo(stream_, error);
    uint32_t crc;
    auto write = [&](const uint8_t* bytes, size_t length) { return stream_.Write(bytes, length, error); };
    return ReadInPieces(path, size, write, &crc, error) && (crc == entry.crc32 || Changed(path, error));
  }

  // Writes the central directory and the end records; says what the head
  // needs to know of the archive.
  bool Finish(ArchivePlaced* placed, std::string* error) {
    DirectoryFacts facts = Facts(0);
    if (SplitsTail(facts) && count_ > 0) PadLastHeader(&facts);
    if (SplitsTail(facts)) {  // end records with a comment longer than a volume, or no entry to pad
      *error = "the archive's end records and comment do not fit one volume of " +
               std::to_string(stream_.VolumeSize()) + " bytes: give a larger --volume-size";
      return false;
    }
    // Readers look 20 bytes before the end record for a ZIP64 end locator:
    // a last directory entry whose bytes put its signature there (a name
    // from a hostile archive) would send Python's zipfile to other disks.
    if (!NeedsZip64End(facts) && directory_.size() >= kZip64EndLocatorSize &&
        GetLe32(&directory_[directory_.size() - kZip64EndLocatorSize]) == kZip64EndLocatorSignature) {
      *error = "the last entry's name, extra field or comment ends in bytes that ZIP readers take for a ZIP64 end "
               "locator (PK\\6\\7): rename or re-create that entry";
      return false;
    }
    uint64_t tailSize = EndRecordsSize(facts) + comment_.size();
    uint64_t end = stream_.Position() + directory_.size() + tailSize;
    if (!stream_.IsSet() && !CheckImageSize(head_, end - head_.archiveAt, error)) return false;
    std::vector<uint8_t> endRecords = EndRecords(facts, comment_);
    if (!stream_.Write(directory_, error) || !stream_.Write(endRecords, error)) return false;
    placed->totalSize = totalSize_;
    placed->checksum = stream_.Checksum();
    uint64_t volumes = stream_.VolumeOf(end - 1) + 1;
    if (volumes == 1) {  // one file: the classic layout, its end record checked at start-up
      placed->size = end - head_.archiveAt;
      placed->endRecordAt = end - comment_.size() - kEndRecordSize;
      return true;
    }
    placed->size = stream_.VolumeSize() - head_.archiveAt;
    placed->endRecordAt = 0;  // the volumes' sizes are checked instead
    placed->volumes.count = static_cast<uint16_t>(volumes);
    placed->volumes.size = static_cast<uint32_t>(stream_.VolumeSize());
    placed->volumes.lastSize = static_cast<uint32_t>(end - (volumes - 1) * stream_.VolumeSize());
    return true;
  }

 private:
  // The end records' facts with the directory as it is, `padding` bytes
  // added to it.
  DirectoryFacts Facts(uint64_t padding) const {
    DirectoryFacts facts;
    uint64_t directoryAt = stream_.Position();
    facts.count = count_;
    facts.size = directory_.size() + padding;
    facts.start = stream_.PlaceOf(directoryAt);
    uint64_t tailAt = directoryAt + facts.size;
    facts.tail = stream_.PlaceOf(tailAt);
    facts.lastDisk = facts.tail.disk;
    // The ZIP64 records, where needed, move the end record on: it must lie
    // on the disk the end records name.
    uint64_t tailEnd = tailAt + EndRecordsSize(facts) + comment_.size();
    facts.lastDisk = static_cast<uint32_t>(stream_.VolumeOf(tailEnd - 1));
    return facts;
  }
  // The entry's data, from memory or in pieces from the file it lies in.
  bool WriteStoredData(const ZipEntry& entry, std::string* error) {
    bool failed = false;
    bool copied = ForEachStoredPiece(entry, [&](const uint8_t* piece, size_t size) {
      failed = !stream_.Write(piece, size, error);
      return !failed;
    });
    if (!copied && !failed) *error = "the data of \"" + entry.name + "\" cannot be read";
    return copied;
  }

  // Readers of a split archive look for the end records in its last file:
  // they must not straddle a cut.
  bool SplitsTail(const DirectoryFacts& facts) const { return facts.tail.disk != facts.lastDisk; }

  // Moves the end records to the start of the next volume by padding the
  // last central header's extra field (readers skip an extra field they do
  // not know; the self-extractor reads the local records).
  void PadLastHeader(DirectoryFacts* facts) {
    uint64_t tailAt = stream_.Position() + directory_.size();
    uint64_t padding = (stream_.VolumeOf(tailAt) + 1) * stream_.VolumeSize() - tailAt;
    if (padding < 4) padding = 4;  // the smallest extra field; the tail then starts a few bytes in
    uint8_t* header = &directory_[lastHeaderAt_];
    size_t nameLength = GetLe16(header + 28), extraLength = GetLe16(header + 30);
    if (extraLength + padding > 0xFFFF) return;  // no room in the extra field: the tail stays split
    size_t extraEnd = lastHeaderAt_ + kCentralHeaderSize + nameLength + extraLength;
    std::vector<uint8_t> filler = PaddingExtraField(padding);
    directory_.insert(directory_.begin() + extraEnd, filler.begin(), filler.end());
    SetLe16(directory_, lastHeaderAt_ + 30, static_cast<uint16_t>(extraLength + padding));
    *facts = Facts(0);
  }

  VolumeStream& stream_;
  const ImageHead& head_;
  const std::vector<uint8_t>& comment_;
  std::vector<uint8_t> directory_;
  size_t lastHeaderAt_ = 0;  // the last central header in directory_
  uint64_t count_ = 0;
  uint64_t totalSize_ = 0;
};

// Refuses what cannot fit before a file is read: a single file over its
// limit, a volume 1 too small for the program's head, a set of too many
// volumes.
bool CheckTreeFits(const ImageHead& head, uint64_t smallest, uint64_t volumeSize, std::string* error) {
  if (!volumeSize) return CheckImageSize(head, smallest, error);
  if (volumeSize <= head.archiveAt) {
    *error = "--volume-size " + std::to_string(volumeSize) + " leaves no room after the program's own " +
             std::to_string(head.archiveAt) + " bytes: give a larger size";
    return false;
  }
  if ((head.archiveAt + smallest + volumeSize - 1) / volumeSize > kMostVolumes) {
    *error = "the volume set would need more than " + std::to_string(kMostVolumes) +
             " files: give a larger --volume-size";
    return false;
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Removes the numbered volumes an earlier set of this name left beyond the
// new one's (a setup.z03 when the new set ends with setup.zip as volume 3).
// The last volume's name is left alone when the new build is one file: a
// "setup.zip" beside it may be anything.
void RemoveStaleVolumes(const std::string& output, unsigned count) {
  for (unsigned number = count < 2 ? 2 : count;; number++) {
    std::string path = VolumePath(output, number, number + 1);  // a numbered name
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || unlink(path.c_str()) != 0) return;
  }
}

}  // namespace


uint64_t SmallestRecordsBound(const FileTree& tree, bool stores, bool encrypt) {
  uint64_t bound = EndRecordBound(tree.archive);
  for (const ZipEntry& entry : tree.archive.entries) {
    uint64_t data = stores ? entry.uncompressedSize : 0;  // a folder's is 0
    if (encrypt && NeedsEncryption(entry)) data += kEncryptionHeaderSize;
    bound += EntryRecordsBound(entry, data);
  }
  return bound;
}

namespace {

// Hands each entry, made, in the archive's order, to `take`, with the path
// of its file when its data is to be copied from there (else empty); false
// with *error_ret on the first failure.
using TakeMadeEntry = std::function<bool(ZipEntry& entry, const std::string& streamedFrom, std::string* error_ret)>;
using EntryMaker = std::function<bool(const TakeMadeEntry& take, std::string* error_ret)>;

// The common part of both builds: checks what cannot fit from `smallest`
// (the least the archive can take), then writes the head's place, the
// entries `makeEntries` gives, the directory and the head, and names the
// files.
bool WriteSelfExtractor(const std::vector<uint8_t>& stub, const ZipArchive& archive, uint64_t smallest,
                        const SfxSettings& settings, const StreamedBuild& build, const EntryMaker& makeEntries,
                        std::string* error) {
  ImageHead head;
  if (!BeginImageHead(stub, settings, &head, error)) return false;
  if (!CheckTreeFits(head, smallest, build.volumeSize, error)) return false;

  AtomicOutputFile file;
  if (!file.Open(build.output, error)) return false;
  // The head's place, written over once the archive is known.
  std::vector<uint8_t> reserved(head.archiveAt, 0);
  if (!file.Write(reserved.data(), reserved.size(), error)) return false;
  VolumeStream stream(file, head.archiveAt, build.volumeSize);
  ArchiveOutput output(stream, head, archive);
  auto take = [&](ZipEntry& entry, const std::string& streamedFrom, std::string* why) {
    bool added;
    if (!streamedFrom.empty()) {
      added = output.AddStreamedEntry(entry, streamedFrom, build.encoding, FolderOf(build.output), why);
    } else {
      if (build.encrypt) EncryptEntry(entry, build.password);
      added = output.AddEntry(entry, why);
    }
    return added;
  };
  ArchivePlaced placed;
  if (!makeEntries(take, error)) return false;
  if (!output.Finish(&placed, error) || !FinishImageHead(head, settings, placed, error) ||
      !file.WriteAt(0, head.bytes.data(), head.bytes.size(), error))
    return false;
  unsigned count = placed.volumes.count;
  auto volumePath = [&](unsigned companion) { return VolumePath(build.output, companion + 1, count); };
  if (!file.Commit(error, volumePath)) return false;
  if (build.volumeSize) RemoveStaleVolumes(build.output, count);
  return true;
}

}  // namespace

bool WriteSelfExtractorFromTree(const std::vector<uint8_t>& stub, FileTree& tree, const SfxSettings& settings,
                                const StreamedBuild& build, std::string* error) {
  uint64_t smallest = SmallestRecordsBound(tree, StoresAll(build.encoding), build.encrypt);
  // Large files are never read whole (but for encryption, which works on
  // an entry's whole data): stored ones are copied from their files as they
  // are written, compressed ones compressed piece by piece first.
  uint64_t threshold = StoresAll(build.encoding) ? kStreamedEntryThreshold : kSpilledEntryThreshold;
  auto streamed = [&](size_t i) {
    return !build.encrypt && !tree.diskPaths[i].empty() && tree.archive.entries[i].uncompressedSize > threshold;
  };
  auto makeEntries = [&](const TakeMadeEntry& take, std::string* why) {
    auto load = [&](size_t i, ZipEntry& entry, std::string* reason) {
      return streamed(i) || ReadTreeEntry(tree, i, entry, reason);
    };
    auto taken = [&](size_t i, ZipEntry& entry, std::string* reason) {
      return take(entry, streamed(i) ? tree.diskPaths[i] : std::string(), reason);
    };
    return MakeEntries(tree.archive.entries, load, taken, build.encoding, why);
  };
  return WriteSelfExtractor(stub, tree.archive, smallest, settings, build, makeEntries, error);
}

bool WriteSelfExtractorFromArchive(const std::vector<uint8_t>& stub, ZipArchive& archive, const SfxSettings& settings,
                                   const StreamedBuild& build, std::string* error) {
  uint64_t size = EndRecordBound(archive);
  for (const ZipEntry& entry : archive.entries) size += EntryRecordsBound(entry, StoredSize(entry));
  auto makeEntries = [&](const TakeMadeEntry& take, std::string* why) {
    for (ZipEntry& entry : archive.entries) {
      // Encryption works on the entry in memory, one entry at a time.
      if (build.encrypt && NeedsEncryption(entry)) {
        if (!LoadStoredData(entry, why)) return false;
        EncryptEntry(entry, build.password);
      }
      if (!take(entry, std::string(), why)) return false;
    }
    return true;
  };
  return WriteSelfExtractor(stub, archive, size, settings, build, makeEntries, error);
}

