// Laying out a self-extractor: the stub with two more sections, ".rsrc"
// with the resources (manifest, icon, version information, publisher texts)
// and "_dravik_", the last, holding the ConfigBlock; the archive after the
// sections; the configuration record filled in, and the stub CRC computed
// last, exactly as the stub computes it.
#pragma once

#include "builder/pe_image.h"
#include "builder/publisher_resources.h"
#include "builder/zip_model.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SfxSettings {
  // The ConfigBlock's texts, already in the target code page; run (a
  // setup's command line) is written as the sixth text only when it is set.
  std::string folder, prompt, caption, info, run;
  uint32_t flags = 0;          // SfxFlag bits chosen by the options
  bool stubCrc = true;         // false: StubCrc stays 0 (check off)
  PublisherResources resources;  // the resource section's contents besides the manifest
};

// The self-extractor's bytes; false with *error_ret when the stub cannot be
// used or a text breaks a limit.
bool LayOutSelfExtractor(const std::vector<uint8_t>& stub, const ZipArchive& archive, const SfxSettings& settings,
                         std::vector<uint8_t>* out, std::string* error_ret);

// The archive placed after the image, made once its file offset is known,
// with the file offset of its end record (0: none).
struct PayloadArchive {
  std::vector<uint8_t> bytes;
  uint64_t endRecordAt = 0;
};
using ArchiveMaker = std::function<PayloadArchive(uint32_t archiveAt)>;

// The largest file a self-extractor can be: Windows maps and reads
// programs of up to 4 GiB - 1 bytes. Larger archives go into a volume set.
constexpr uint64_t kSingleFileLimit = 0xFFFFFFFF;

// The self-extractor up to its archive, in two steps around the writing of
// the archive: BeginImageHead checks the stub and the texts and fixes where
// the archive starts; FinishImageHead, once the archive is known, makes the
// bytes before it (section sizes, the configuration record, the stub CRC and
// the image checksum).
//
// Layout: the stub, ".rsrc", then "_dravik_", the last section, whose raw
// data is the ConfigBlock padded to the file alignment (its VirtualSize the
// block's size, so the loader maps nothing more); the archive starts right
// after it, at archiveAt, outside every section, where Windows does not map
// it, and the file ends with the archive (a code signature may follow).
struct ImageHead {
  std::vector<uint8_t> image;  // the stub with its resource section
  PeLayout layout;             // of `image`
  std::vector<uint8_t> block;  // the ConfigBlock
  size_t recordAt = 0;         // the configuration record in `image`
  uint32_t configAt = 0, archiveAt = 0;
  std::vector<uint8_t> bytes;  // after FinishImageHead: the file's first archiveAt bytes
};

// The volumes of a set, as the configuration record describes them.
struct VolumeFacts {
  uint16_t count = 0;         // volume files, the self-extractor included (0: a single file)
  uint32_t size = 0;          // the size of every volume but the last
  uint32_t lastSize = 0;      // the last volume's size
};

// What FinishImageHead needs to know of the archive placed after the head.
struct ArchivePlaced {
  uint64_t size = 0;         // its bytes in the self-extractor's file (a set: in volume 1)
  uint64_t endRecordAt = 0;  // file offset of its end record (0: none)
  uint64_t totalSize = 0;    // its entries' uncompressed sizes summed
  VolumeFacts volumes;       // a volume set's, else count 0
  PeChecksum checksum;       // its bytes in the file summed at their file offsets
};

bool BeginImageHead(const std::vector<uint8_t>& stub, const SfxSettings& settings, ImageHead* head_ret,
                    std::string* error_ret);
bool FinishImageHead(ImageHead& head, const SfxSettings& settings, const ArchivePlaced& archive, std::string* error_ret);

// False with *error_ret when an archive of `archiveSize` bytes placed at
// archiveAt would make a single file of more than kSingleFileLimit bytes;
// the message names --volume-size.
bool CheckImageSize(const ImageHead& head, uint64_t archiveSize, std::string* error_ret);

// The refusal of a single file of `fileSize` bytes.
std::string SingleFileRefusal(uint64_t fileSize);

// The general layout: `makeArchive` gives the archive bytes (all of it, the
// first volume's part of a spanned set, or nothing); *archiveAt_ret gets
// where they start.
bool LayOutImage(const std::vector<uint8_t>& stub, const SfxSettings& settings, const ArchiveMaker& makeArchive,
                 uint64_t totalSize, std::vector<uint8_t>* out, uint32_t* archiveAt_ret, std::string* error_ret);

// The stub with the resource section added (the image the payload section
// then follows) and its layout; false with *error_ret when the stub cannot
// be used.
bool StubWithResources(const std::vector<uint8_t>& stub, const PublisherResources& resources,
                       std::vector<uint8_t>* image_ret, PeLayout* layout_ret, std::string* error_ret);

// The ConfigBlock's bytes: the five texts, and the run command when there is
// one, each with its NUL; false with *error_ret when a text or the whole
// block is over its limit, or when the run command with its {folder}
// expanded might not fit the stub's command line.
bool MakeConfigBlock(const SfxSettings& settings, std::vector<uint8_t>* block_ret, std::string* error_ret);

// The name of the first complete ZIP signature in bytes [0, end), or an
// empty string when there is none.
std::string FindZipSignature(const std::vector<uint8_t>& bytes, size_t end);

// Whether --password encrypts this entry: a file not encrypted yet.
bool NeedsEncryption(const ZipEntry& entry);

// Encrypts the entry with traditional ZIP encryption and `password` (in
// the target code page), when NeedsEncryption says so: the data gains the
// encryption header (kEncryptionHeaderSize bytes) in front.
void EncryptEntry(ZipEntry& entry, const std::string& password);

// EncryptEntry for every entry.
void EncryptEntries(ZipArchive& archive, const std::string& password);
