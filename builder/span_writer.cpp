// Spanned disk sets (see span_writer.h).
//
// Format notes (ZIP application note, spanning): the first volume starts
// with the spanning signature PK\7\8; records follow as in a single
// archive, the central directory names the disk of each local header and
// offsets count from the start of that disk's volume. The self-extractor
// reads a set forward and asks for the next disk when a read comes up
// short, so a signature or header is never split between volumes (it is
// read again whole from the next one), while entry data may be. A data
// descriptor is kept on the volume that holds at least the last byte of
// its entry's data, so that the seek over it stays on that volume.
#include "builder/span_writer.h"

#include "base/zip_records.h"
#include "builder/file_io.h"
#include "builder/pe_image.h"
#include "builder/text_codec.h"
#include "builder/zip_reader.h"
#include "builder/zip_writer.h"
#include "container/sfx_config.h"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A stretch of the archive stream that must stay on one volume.
struct Whole {
  uint64_t start, end;
};

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The volume file's name: the self-extractor's name with the extension
// replaced, as the self-extractor forms it.
std::string VolumeName(const std::string& sfxName, bool exe) {
  size_t dot = sfxName.rfind('.');
  return (dot == std::string::npos ? sfxName : sfxName.substr(0, dot)) + (exe ? ".EXE" : ".ZIP");
}

std::string DiskFolder(const std::string& output, size_t disk) {
  return FolderOf(output) + "/disk" + std::to_string(disk);
}

bool MakeFolder(const std::string& path, std::string* error) {
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  *error = "cannot create the folder " + path;
  return false;
}

void PrintLabel(size_t disk, const std::string& output) {
  printf("disk %zu: %s, volume label \"PKBACK# %03zu\"\n", disk,
         TerminalText(DiskFolder(output, disk), kTerminalCodePage).c_str(), disk);
}

// The end of the volume that starts at `from`: as far as `capacity` allows
// without cutting a Whole stretch; 0 when there is none.
uint64_t VolumeEnd(uint64_t from, uint64_t capacity, uint64_t length, const std::vector<Whole>& wholes) {
  if (from + capacity >= length) return length;
  uint64_t end = from + capacity;
  for (;;) {
    if (end <= from) return 0;
    auto inside = std::find_if(wholes.begin(), wholes.end(), [&](const Whole& w) { return w.start < end && end < w.end; });
    if (inside == wholes.end()) return end;
    end = inside->start;
  }
}

// The set laid out from sizes alone, before a byte is written: each
// entry's data size as written (with encryption's header when it is to be
// encrypted), where each local header and the central directory start in
// the archive stream, the stretches that must stay whole, and where each
// volume ends.
struct SpanLayout {
  std::vector<uint64_t> storedSizes;
  std::vector<uint64_t> localAt;
  std::vector<Whole> wholes;
  uint64_t directoryAt = 0;
  uint64_t length = 0;  // the whole stream, end records included
  std::vector<uint64_t> ends;
};

uint64_t PlannedStoredSize(const ZipEntry& entry, bool encrypt) {
  return StoredSize(entry) + (encrypt && NeedsEncryption(entry) ? kEncryptionHeaderSize : 0);
}

uint64_t DescriptorSize(const ZipEntry& entry, uint64_t storedSize) {
  if (!entry.hasDescriptor) return 0;
  return NeedsZip64Sizes(entry, storedSize) ? kZip64DescriptorSize : kDescriptorSize;
}

// The local records' places: the spanning signature, then each entry's
// header, data and descriptor.
void LayOutLocalRecords(const ZipArchive& archive, bool encrypt, SpanLayout* s) {
  uint64_t at = 4;  // the spanning signature
  s->wholes.push_back({0, at});
  for (const ZipEntry& entry : archive.entries) {
    uint64_t size = PlannedStoredSize(entry, encrypt);
    uint64_t dataAt = at + LocalHeader(entry, size).size();
    uint64_t dataEnd = dataAt + size, descriptorEnd = dataEnd + DescriptorSize(entry, size);
    s->storedSizes.push_back(size);
    s->localAt.push_back(at);
    s->wholes.push_back({at, dataAt});
    if (entry.hasDescriptor) s->wholes.push_back({size == 0 ? dataAt : dataEnd - 1, descriptorEnd});
    at = descriptorEnd;
  }
  s->directoryAt = at;
}

// The volume (0-based disk) and the offset within its file of stream
// position p; the first volume's offsets count from firstBase (the
// self-extractor's bytes before the archive, when it is that volume).
RecordPlace Locate(uint64_t p, const std::vector<uint64_t>& ends, uint64_t firstBase) {
  size_t d = 0;
  while (d + 1 < ends.size() && p >= ends[d]) d++;
  uint64_t start = d == 0 ? 0 : ends[d - 1];
  return RecordPlace{static_cast<uint32_t>(d), p - start + (d == 0 ? firstBase : 0)};
}

// The central directory and end records of a spanned set: each header names
// its entry's disk and the offset on it.
std::vector<uint8_t> SpannedDirectory(const ZipArchive& archive, const SpanLayout& s, const std::vector<uint64_t>& ends,
                                      uint64_t firstBase) {
  std::vector<uint8_t> directory;
  for (size_t i = 0; i < archive.entries.size(); i++) {
    std::vector<uint8_t> header =
        CentralHeader(archive.entries[i], s.storedSizes[i], Locate(s.localAt[i], ends, firstBase));
    directory.insert(directory.end(), header.begin(), header.end());
  }
  DirectoryFacts facts;
  facts.count = archive.entries.size();
  facts.size = directory.size();
  facts.start = Locate(s.directoryAt, ends, firstBase);
  facts.tail = Locate(s.directoryAt + directory.size(), ends, firstBase);
  facts.lastDisk = static_cast<uint32_t>(ends.size() - 1);
  std::vector<uint8_t> end = EndRecords(facts, {});
  directory.insert(directory.end(), end.begin(), end.end());
  return directory;
}

bool WriteDisk(const std::string& output, size_t disk, const std::string& name, const std::vector<uint8_t>& bytes,
               std::string* error) {
  std::string folder = DiskFolder(output, disk);
  return MakeFolder(folder, error) && WriteFileAtomically(folder + "/" + name, bytes, error);
}

// The self-extractor of a set whose archive lies wholly in the ".ZIP"
// volumes: the stub with the ConfigBlock. Its end record lies on the last
// disk, so it records none.
bool LayOutSetHead(const std::vector<uint8_t>& stub, const SfxSettings& settings, uint64_t totalSize,
                   std::vector<uint8_t>* out, std::string* error) {
  auto makeArchive = [](uint32_t) { return PayloadArchive(); };
  uint32_t archiveAt;
  return LayOutImage(stub, settings, makeArchive, totalSize, out, &archiveAt, error);
}

uint64_t TotalSize(const ZipArchive& archive) {
  uint64_t total = 0;
  for (const ZipEntry& entry : archive.entries) total += entry.uncompressedSize;
  return total;
}

// The archive's totals and flags from the central directory of a split set,
// its parts read as one stream; refuses what the self-extractor cannot
// extract.
bool SplitSetTotals(const ByteSource& joined, const std::vector<SharedBytes>& parts, uint64_t* totalSize,
                    uint32_t* flags, std::string* error) {
  const ByteSource& last = *parts.back();
  uint64_t tailSize = std::min<uint64_t>(last.Size(), kEndRecordSize + 0xFFFF);
  std::vector<uint8_t> tail(tailSize);
  if (!last.Read(last.Size() - tailSize, tail.data(), tail.size())) tail.clear();
  size_t end = tail.size() >= kEndRecordSize ? tail.size() - kEndRecordSize + 1 : 0;
  while (end-- > 0 && GetLe32(&tail[end]) != kEndRecordSignature) {
  }
  if (end == static_cast<size_t>(-1)) {
    *error = "the last part holds no end of central directory record";
    return false;
  }
  uint16_t directoryDisk = GetLe16(&tail[end + 6]), count = GetLe16(&tail[end + 10]);
  uint64_t at = GetLe32(&tail[end + 16]);
  for (uint16_t d = 0; d < directoryDisk && d < parts.size(); d++) at += parts[d]->Size();
  ByteWindow directory(joined);
  for (uint16_t i = 0; i < count; i++) {
    const uint8_t* h;
    if (!directory.Fetch(at, kCentralHeaderSize, &h) || GetLe32(h) != kCentralHeaderSignature) {
      *error = "the central directory of the split set is damaged";
      return false;
    }
    uint16_t method = GetLe16(h + 10), entryFlags = GetLe16(h + 8);
    if ((method != 0 && method != 8) || (entryFlags & kFlagStrongEncryption)) {
      *error = "the split set holds an entry that cannot be extracted (method " + std::to_string(method) + ")";
      return false;
    }
    if (entryFlags & kFlagEncryptedEntry) *flags |= SfxFlag::HasPassword;
    *totalSize += GetLe32(h + 24);
    at += kCentralHeaderSize + GetLe16(h + 28) + GetLe16(h + 30) + GetLe16(h + 32);
  }
  return true;
}

// Copies a part of a split set to its disk folder in pieces.
bool CopyPartToDisk(const std::string& output, size_t disk, const std::string& name, const ByteSource& part,
                    std::string* error) {
  std::string folder = DiskFolder(output, disk), path = folder + "/" + name;
  AtomicOutputFile file;
  if (!MakeFolder(folder, error) || !file.Open(path, error)) return false;
  bool written = true;
  bool read = ReadPieces(part, 0, part.Size(), [&](const uint8_t* piece, size_t size) {
    written = file.Write(piece, size, error);
    return written;
  });
  if (!read && written) *error = "cannot read a part of the split set";
  return read && file.Commit(error);
}

// The directory's records are whole too; their sizes do not depend on the
// values in them, so a first layout with any values gives the boundaries.
void LayOutDirectory(const ZipArchive& archive, SpanLayout* s) {
  std::vector<uint8_t> directory = SpannedDirectory(archive, *s, {s->directoryAt}, 0);
  for (uint64_t at = 0; at < directory.size();) {
    uint64_t length = GetLe32(&directory[at]) != kCentralHeaderSignature  // the end records, kept together
                          ? directory.size() - at
                          : kCentralHeaderSize + GetLe16(&directory[at + 28]) + GetLe16(&directory[at + 30]) +
                                GetLe16(&directory[at + 32]);
    s->wholes.push_back({s->directoryAt + at, s->directoryAt + at + length});
    at += length;
  }
  s->length = s->directoryAt + directory.size();
}

// Cuts the stream into volumes of at most volumeSize bytes, the first one
// `headSize` less when the self-extractor carries it; false when a volume
// cannot hold the stretch that must start it.
bool LayOutVolumes(uint32_t volumeSize, bool exeVolumes, uint64_t headSize, SpanLayout* s, std::string* error) {
  for (uint64_t from = 0; from < s->length;) {
    bool first = s->ends.empty();
    uint64_t capacity = first && exeVolumes ? (volumeSize > headSize ? volumeSize - headSize : 0) : volumeSize;
    uint64_t end = VolumeEnd(from, capacity, s->length, s->wholes);
    if (end == 0) {
      *error = "--span " + std::to_string(volumeSize) + " is too small for " +
               (first && exeVolumes ? "the self-extractor and a record" : "a record of this archive");
      return false;
    }
    s->ends.push_back(end);
    from = end;
  }
  return true;
}

// The whole set laid out, and a folder made for each of its disks: disk n
// holds volume n - 1 (and disk 1 the self-extractor too).
bool LayOutSet(const ZipArchive& archive, const SpanBuild& build, uint64_t headSize, SpanLayout* s, std::string* error) {
  LayOutLocalRecords(archive, build.encrypt, s);
  LayOutDirectory(archive, s);
  if (!LayOutVolumes(build.volumeSize, build.exeVolumes, headSize, s, error)) return false;
  for (size_t disk = 1; disk <= s->ends.size(); disk++)
    if (!MakeFolder(DiskFolder(build.output, disk), error)) return false;
  return true;
}

// The archive stream written into the set's files as it comes: with
// --exe-volumes, the first volume after the head of the self-extractor and
// of its copy on disk 1 (summed for the image checksum); every other volume
// into a companion of the self-extractor's file, one after another, named
// into its disk folder when the set is committed.
class SpanStream {
 public:
  SpanStream(AtomicOutputFile& program, AtomicOutputFile& programCopy, const std::vector<uint64_t>& ends,
             bool exeVolumes, uint64_t headSize)
      : program_(program), programCopy_(programCopy), ends_(ends), exeVolumes_(exeVolumes), headSize_(headSize) {}

  bool Write(const uint8_t* bytes, size_t size, std::string* error) {
    while (size > 0) {
      while (volume_ + 1 < ends_.size() && position_ >= ends_[volume_]) volume_++;
      size_t piece = static_cast<size_t>(std::min<uint64_t>(size, ends_[volume_] - position_));
      if (piece == 0) {
        *error = "the archive came out longer than laid out";
        return false;
      }
      if (!WriteToVolume(bytes, piece, error)) return false;
      position_ += piece;
      bytes += piece;
      size -= piece;
    }
    return true;
  }

  bool Write(const std::vector<uint8_t>& bytes, std::string* error) { return Write(bytes.data(), bytes.size(), error); }

  uint64_t Position() const { return position_; }
  // The self-extractor's bytes after its head, summed at their file offsets.
  const PeChecksum& Checksum() const { return checksum_; }

 private:
  bool WriteToVolume(const uint8_t* bytes, size_t size, std::string* error) {
    if (exeVolumes_ && volume_ == 0) {
      checksum_.Add(bytes, size, headSize_ + position_);
      return program_.Write(bytes, size, error) && programCopy_.Write(bytes, size, error);
    }
    if (!begun_ || beganVolume_ != volume_) {
      if (!program_.BeginCompanion(error)) return false;
      begun_ = true;
      beganVolume_ = volume_;
    }
    return program_.WriteCompanion(bytes, size, error);
  }

  AtomicOutputFile& program_;
  AtomicOutputFile& programCopy_;
  const std::vector<uint64_t>& ends_;
  bool exeVolumes_;
  uint64_t headSize_;
  uint64_t position_ = 0;
  size_t volume_ = 0;
  bool begun_ = false;
  size_t beganVolume_ = 0;
  PeChecksum checksum_;
};

// Writes the local records in their turn: each entry encrypted (in memory,
// alone) when `password` is given, its data copied from where it lies in
// pieces, and released once written.
bool WriteLocalRecords(ZipArchive& archive, const SpanLayout& s, const std::string* password, SpanStream& out,
                       std::string* error) {
  std::vector<uint8_t> spanning;
  PutLe32(spanning, kDescriptorSignature);
  if (!out.Write(spanning, error)) return false;
  for (size_t i = 0; i < archive.entries.size(); i++) {
    ZipEntry& entry = archive.entries[i];
    if (password && NeedsEncryption(entry)) {
      if (!LoadStoredData(entry, error)) return false;
      EncryptEntry(entry, *password);
    }
    if (out.Position() != s.localAt[i] || StoredSize(entry) != s.storedSizes[i]) {
      *error = "the data of \"" + entry.name + "\" changed while the set was written";
      return false;
    }
    bool failed = false;
    bool copied = out.Write(LocalHeader(entry), error) && ForEachStoredPiece(entry, [&](const uint8_t* piece, size_t size) {
      failed = !out.Write(piece, size, error);
      return !failed;
    });
    if (!copied) {
      if (!failed) *error = "the data of \"" + entry.name + "\" cannot be read";
      return false;
    }
    if (!out.Write(LocalDescriptor(entry), error)) return false;
    entry.data = std::vector<uint8_t>();  // what the set needs of it now is in s.storedSizes
  }
  return true;
}

}  // namespace

bool BuildSpannedSet(const std::vector<uint8_t>& stub, ZipArchive& archive, SfxSettings settings,
                     const SpanBuild& build, std::string* error) {
  settings.flags |= SfxFlag::SpannedArchive | (build.exeVolumes ? SfxFlag::ExeFirstVolume : 0);
  // What precedes the archive on disk 1 (head.archiveAt bytes): the image,
  // its last section the ConfigBlock padded to the file alignment.
  ImageHead head;
  if (!BeginImageHead(stub, settings, &head, error)) return false;
  SpanLayout s;
  if (!LayOutSet(archive, build, head.archiveAt, &s, error)) return false;

  // The self-extractor and its copy on disk 1 start with the head's place,
  // written over once the first volume's bytes are summed.
  std::string sfxName = NameOf(build.output), volumeName = VolumeName(sfxName, build.exeVolumes);
  AtomicOutputFile program, programCopy;
  std::vector<uint8_t> reserved(head.archiveAt, 0);
  if (!program.Open(build.output, error) || !programCopy.Open(DiskFolder(build.output, 1) + "/" + sfxName, error) ||
      !program.Write(reserved.data(), reserved.size(), error) ||
      !programCopy.Write(reserved.data(), reserved.size(), error))
    return false;
  SpanStream out(program, programCopy, s.ends, build.exeVolumes, head.archiveAt);
  if (!WriteLocalRecords(archive, s, build.encrypt ? &build.password : nullptr, out, error) ||
      !out.Write(SpannedDirectory(archive, s, s.ends, build.exeVolumes ? head.archiveAt : 0), error))
    return false;
  if (out.Position() != s.length) {
    *error = "the archive came out shorter than laid out";
    return false;
  }

  ArchivePlaced placed;
  placed.size = build.exeVolumes ? s.ends[0] : 0;
  placed.totalSize = TotalSize(archive);
  placed.checksum = out.Checksum();
  if (!FinishImageHead(head, settings, placed, error) ||
      !program.WriteAt(0, head.bytes.data(), head.bytes.size(), error) ||
      !programCopy.WriteAt(0, head.bytes.data(), head.bytes.size(), error))
    return false;
  // Companion n holds volume n (0-based) with --exe-volumes, else volume n - 1.
  auto volumePath = [&](unsigned companion) {
    return DiskFolder(build.output, build.exeVolumes ? companion + 1 : companion) + "/" + volumeName;
  };
  if (!programCopy.Commit(error) || !program.Commit(error, volumePath)) return false;
  for (size_t disk = 1; disk <= s.ends.size(); disk++) PrintLabel(disk, build.output);
  return true;
}

bool BuildFromSplitSet(const std::vector<uint8_t>& stub, const SpanSource& source, SfxSettings settings,
                       const std::string& output, bool exeVolumes, std::string* error) {
  if (exeVolumes) {
    *error = "--split-set keeps the parts unchanged, so they cannot become \".EXE\" volumes";
    return false;
  }
  std::string stem = source.lastPart.substr(0, source.lastPart.size() - (source.lastPart.size() >= 4 ? 4 : 0));
  // The parts are read in pieces, never held.
  std::vector<SharedBytes> parts;
  std::string why;
  for (int n = 1;; n++) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".z%02d", n);
    SharedBytes part = OpenFileBytes(stem + suffix, &why);
    if (!part) break;
    parts.push_back(std::move(part));
  }
  SharedBytes last = OpenFileBytes(source.lastPart, &why);
  if (!last) {
    *error = "cannot read " + source.lastPart + ": " + why;
    return false;
  }
  parts.push_back(last);
  uint8_t marker[4];
  if (parts.size() < 2 || !parts[0]->Read(0, marker, sizeof marker) || GetLe32(marker) != kDescriptorSignature) {
    *error = source.lastPart + " is not the last part of a split archive (no " + stem + ".z01 starting a set)";
    return false;
  }
  // Totals from the central directory, read from the parts as one stream.
  SharedBytes joined = ConcatenatedBytes(parts);
  settings.flags |= SfxFlag::SpannedArchive;
  uint64_t totalSize = 0;
  if (!SplitSetTotals(*joined, parts, &totalSize, &settings.flags, error)) return false;
  std::vector<uint8_t> head;
  if (!LayOutSetHead(stub, settings, totalSize, &head, error)) return false;
  std::string sfxName = NameOf(output), volumeName = VolumeName(sfxName, false);
  if (!WriteFileAtomically(output, head, error) || !WriteDisk(output, 1, sfxName, head, error)) return false;
  for (size_t d = 0; d < parts.size(); d++) {
    if (!CopyPartToDisk(output, d + 1, volumeName, *parts[d], error)) return false;
    PrintLabel(d + 1, output);
  }
  return true;
}
