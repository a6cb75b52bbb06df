// Spanned disk sets: the archive cut into volumes of at most a given size,
// one folder per disk beside the self-extractor (disk1/, disk2/, ...), each
// holding its volume file under the self-extractor's name with ".ZIP" (or
// ".EXE", the first volume being the self-extractor itself). Each disk's
// volume label is printed, as the self-extractor asks for disks by label.
//
// A set is laid out from the entries' sizes alone, then written volume by
// volume as it goes: headers made per entry, each entry's data copied in
// pieces from where it lies (or encrypted alone in memory), so that memory
// holds the central directory and at most one entry, never the archive.
// Every file is written under a temporary name and named once all are
// complete.
#pragma once

#include "builder/sfx_writer.h"
#include "builder/zip_model.h"

#include <string>
#include <vector>

struct SpanBuild {
  std::string output;        // the self-extractor's path; the disk folders go beside it
  uint32_t volumeSize = 0;   // the most bytes a volume file holds
  bool exeVolumes = false;   // the volumes are ".EXE" files, the self-extractor the first
  bool encrypt = false;      // every file encrypted with `password` (in the code page)
  std::string password;
};

// Writes the spanned set of `archive`; entries' data is released as it is
// written (and encrypted ones marked so). False with *error_ret, nothing
// named then.
bool BuildSpannedSet(const std::vector<uint8_t>& stub, ZipArchive& archive, SfxSettings settings,
                     const SpanBuild& build, std::string* error_ret);

struct SpanSource {
  std::string lastPart;  // SET.zip of a set split into SET.z01, SET.z02, ..., SET.zip
};

// Lays the parts of an archive split by zip -s out as the disks of a
// spanned set, every part unchanged.
bool BuildFromSplitSet(const std::vector<uint8_t>& stub, const SpanSource& source, SfxSettings settings,
                       const std::string& output, bool exeVolumes, std::string* error_ret);
