// A self-extractor's archive as `info` and `test` read it: the file itself,
// or, when its record marks a volume set, the set's files beside it read as
// one stream. Volume 1 is the program's bytes 0..VolumeSize-1 (a code
// signature after them is not part of the set); volume n, 2 <= n < N, is
// "<stem>.z" and n in at least two digits; volume N is "<stem>.zip"; every
// volume but the last is VolumeSize bytes, the last LastVolumeSize.
#pragma once

#include "builder/byte_source.h"

#include <cstdint>
#include <string>
#include <vector>

struct VolumeSetFacts {
  unsigned lastVolume = 0;  // N, the number of files; 0: a single file
  uint64_t volumeSize = 0;
  uint64_t lastVolumeSize = 0;
};

// The facts from a configuration record (60 bytes); lastVolume 0 when its
// flags do not mark a volume set.
VolumeSetFacts ReadVolumeSetFacts(const uint8_t* record);

// The path of volume `number` (1-based) of a set of `last` files whose
// program is at `program`.
std::string VolumePath(const std::string& program, unsigned number, unsigned last);

struct SfxArchiveBytes {
  SharedBytes bytes;
  std::vector<uint64_t> volumeStarts;  // empty for a single file
};

// Opens the archive's bytes: the file at `program`, or its volume set;
// false with *error_ret naming a volume that is missing or of the wrong size.
bool OpenSfxArchiveBytes(const std::string& program, const VolumeSetFacts& facts, SfxArchiveBytes* opened_ret,
                         std::string* error_ret);
