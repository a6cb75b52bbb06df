// Writing a self-extractor as its archive is made (see sfx_stream.h).
#include "builder/sfx_stream.h"

#include "base/zip_records.h"
#include "builder/file_io.h"
#include "builder/zip_writer.h"

namespace {

// The output file from the archive on, with the archive's running facts:
// where the next byte goes, the central directory so far, the checksum.
class ArchiveOutput {
 public:
  ArchiveOutput(AtomicOutputFile& file, const ImageHead& head, const ZipArchive& archive)
      : file_(file), head_(head), bound_(EndRecordBound(archive)), comment_(archive.comment) {}

  // Writes one entry's local record and notes its central header; the
  // entry's data is released. False when the archive has outgrown its limits.
  bool AddEntry(ZipEntry& entry, std::string* error) {
    uint32_t storedSize = static_cast<uint32_t>(StoredSize(entry));
    std::vector<uint8_t> header = LocalHeader(entry), descriptor = LocalDescriptor(entry);
    bound_ += EntryRecordsBound(entry, storedSize);
    uint64_t recordSize = header.size() + storedSize + descriptor.size();
    if (!CheckArchiveBounds(++count_, bound_, error) || !CheckImageSize(head_, written_ + recordSize, error))
      return false;
    std::vector<uint8_t> centralHeader = CentralHeader(entry, storedSize, static_cast<uint32_t>(head_.archiveAt + written_));
    directory_.insert(directory_.end(), centralHeader.begin(), centralHeader.end());
    totalSize_ += entry.uncompressedSize;
    bool written = Write(header, error) && WriteStoredData(entry, error) && Write(descriptor, error);
    entry.data = std::vector<uint8_t>();
    entry.stored = StoredBytes{};
    return written;
  }

  // Writes the central directory and the end record, whose comment counts
  // the padding to the file alignment where it can; says what the head
  // needs to know of the archive.
  bool Finish(ArchivePlaced* placed, std::string* error) {
    uint64_t directoryAt = head_.archiveAt + written_;
    if (!CheckImageSize(head_, written_ + directory_.size() + kEndRecordSize, error)) return false;
    // Readers look 20 bytes before the end record for a ZIP64 end locator:
    // a last directory entry whose bytes put its signature there (a name
    // from a hostile archive) would send Python's zipfile to other disks.
    if (directory_.size() >= kZip64EndLocatorSize &&
        GetLe32(&directory_[directory_.size() - kZip64EndLocatorSize]) == kZip64EndLocatorSignature) {
      *error = "the last entry's name, extra field or comment ends in bytes that ZIP readers take for a ZIP64 end "
               "locator (PK\\6\\7): rename or re-create that entry";
      return false;
    }
    if (!Write(directory_, error)) return false;
    uint64_t endRecordAt = head_.archiveAt + written_;
    uint32_t padding = AbsorbablePadding(endRecordAt + kEndRecordSize + comment_.size(), head_.layout.fileAlignment,
                                         comment_.size());
    std::vector<uint8_t> comment = comment_;
    comment.resize(comment.size() + padding, 0);
    std::vector<uint8_t> end = EndRecord(count_, static_cast<uint32_t>(directory_.size()),
                                         static_cast<uint32_t>(directoryAt), comment);
    if (!Write(end, error)) return false;
    // The payload section ends at the file alignment: zeros the end record
    // could not count (none, when it counts them) pad the file to it.
    uint64_t fileSize = ImageFileSize(head_, written_);
    std::vector<uint8_t> zeros(fileSize - (head_.archiveAt + written_), 0);
    if (!file_.Write(zeros.data(), zeros.size(), error)) return false;
    placed->size = written_;
    placed->endRecordAt = static_cast<uint32_t>(endRecordAt);
    placed->totalSize = totalSize_;
    placed->checksum = checksum_;
    return true;
  }

 private:
  bool Write(const std::vector<uint8_t>& bytes, std::string* error) { return Write(bytes.data(), bytes.size(), error); }
  bool Write(const uint8_t* bytes, size_t size, std::string* error) {
    if (!file_.Write(bytes, size, error)) return false;
    checksum_.Add(bytes, size, head_.archiveAt + written_);
    written_ += size;
    return true;
  }
  // The entry's data, from memory or in pieces from the file it lies in.
  bool WriteStoredData(const ZipEntry& entry, std::string* error) {
    bool failed = false;
    bool copied = ForEachStoredPiece(entry, [&](const uint8_t* piece, size_t size) {
      failed = !Write(piece, size, error);
      return !failed;
    });
    if (!copied && !failed) *error = "the data of \"" + entry.name + "\" cannot be read";
    return copied;
  }

  AtomicOutputFile& file_;
  const ImageHead& head_;
  uint64_t written_ = 0;   // the archive's bytes so far
  uint64_t bound_;         // the end record's bound and EntryRecordsBound of the entries so far
  size_t count_ = 0;
  uint32_t totalSize_ = 0;  // uncompressed sizes summed, as the record keeps them (modulo 2^32)
  std::vector<uint8_t> directory_;
  std::vector<uint8_t> comment_;  // the archive's own comment, padding added after it
  PeChecksum checksum_;
};

}  // namespace

uint64_t SmallestRecordsBound(const FileTree& tree, int level, bool encrypt) {
  uint64_t bound = EndRecordBound(tree.archive);
  for (const ZipEntry& entry : tree.archive.entries) {
    uint64_t data = level == 0 ? entry.uncompressedSize : 0;  // a folder's is 0
    if (encrypt && NeedsEncryption(entry)) data += kEncryptionHeaderSize;
    bound += EntryRecordsBound(entry, data);
  }
  return bound;
}

bool WriteSelfExtractorFromTree(const std::vector<uint8_t>& stub, FileTree& tree, const SfxSettings& settings,
                                const StreamedBuild& build, std::string* error) {
  std::vector<ZipEntry>& entries = tree.archive.entries;
  ImageHead head;
  if (!BeginImageHead(stub, settings, &head, error)) return false;
  // Limits the tree breaks whatever its data compresses to: refused before
  // a file is read.
  uint64_t smallest = SmallestRecordsBound(tree, build.deflate.level, build.encrypt);
  if (!CheckArchiveBounds(entries.size(), smallest, error)) return false;

  AtomicOutputFile file;
  if (!file.Open(build.output, error)) return false;
  // The head's place, written over once the archive is known.
  std::vector<uint8_t> reserved(head.archiveAt, 0);
  if (!file.Write(reserved.data(), reserved.size(), error)) return false;
  ArchiveOutput archive(file, head, tree.archive);
  auto load = [&](size_t i, ZipEntry& entry, std::string* why) { return ReadTreeEntry(tree, i, entry, why); };
  auto take = [&](size_t, ZipEntry& entry, std::string* why) {
    if (build.encrypt) EncryptEntry(entry, build.password);
    return archive.AddEntry(entry, why);
  };
  ArchivePlaced placed;
  if (!MakeEntries(entries, load, take, build.deflate, error) || !archive.Finish(&placed, error) ||
      !FinishImageHead(head, settings, placed, error) ||
      !file.WriteAt(0, head.bytes.data(), head.bytes.size(), error))
    return false;
  return file.Commit(error);
}

bool WriteSelfExtractorFromArchive(const std::vector<uint8_t>& stub, ZipArchive& archive, const SfxSettings& settings,
                                   const StreamedBuild& build, std::string* error) {
  ImageHead head;
  if (!CheckArchiveFits(archive, error) || !BeginImageHead(stub, settings, &head, error)) return false;
  AtomicOutputFile file;
  if (!file.Open(build.output, error)) return false;
  // The head's place, written over once the archive is known.
  std::vector<uint8_t> reserved(head.archiveAt, 0);
  if (!file.Write(reserved.data(), reserved.size(), error)) return false;
  ArchiveOutput output(file, head, archive);
  for (ZipEntry& entry : archive.entries) {
    // Encryption works on the entry in memory, one entry at a time.
    if (build.encrypt && NeedsEncryption(entry)) {
      if (!LoadStoredData(entry, error)) return false;
      EncryptEntry(entry, build.password);
    }
    if (!output.AddEntry(entry, error)) return false;
  }
  ArchivePlaced placed;
  if (!output.Finish(&placed, error) || !FinishImageHead(head, settings, placed, error) ||
      !file.WriteAt(0, head.bytes.data(), head.bytes.size(), error))
    return false;
  return file.Commit(error);
}
