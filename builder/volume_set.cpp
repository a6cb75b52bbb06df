// Volume sets read as one stream (see volume_set.h).
#include "builder/volume_set.h"

#include "builder/zip_model.h"
#include "container/sfx_config.h"

#include <cstdio>

VolumeSetFacts ReadVolumeSetFacts(const uint8_t* record) {
  VolumeSetFacts facts;
  // With the volume-set flag clear, the facts stay zero, and lastVolume 0 means the archive is a
  // single file.
  if (!(GetLe32(record + SfxConfigOffset::SfxFlags) & SfxFlag::VolumeSet)) return facts;
  facts.lastVolume = GetLe16(record + SfxConfigOffset::LastVolume);
  facts.volumeSize = GetLe32(record + SfxConfigOffset::VolumeSize);
  facts.lastVolumeSize = GetLe32(record + SfxConfigOffset::LastVolumeSize);
  return facts;
}

std::string VolumePath(const std::string& program, unsigned number, unsigned last) {
  // Volume 1 is the program itself, whatever its extension.
  if (number == 1) return program;
  size_t slash = program.rfind('/');
  size_t dot = program.rfind('.');
  // The extension is dropped only when its dot follows the last slash. "a/setup.exe" gives the
  // stem "a/setup", while "dir.v/setup" is kept whole.
  std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? program.substr(0, dot) : program;
  if (number == last) return stem + ".zip";
  char suffix[16];
  // %02u gives at least two digits. With N = 4, volume 2 of "a/setup.exe" is "a/setup.z02" and
  // volume 4 is "a/setup.zip"; volume 100 would be ".z100".
  snprintf(suffix, sizeof suffix, ".z%02u", number);
  return stem + suffix;
}

bool OpenSfxArchiveBytes(const std::string& program, const VolumeSetFacts& facts, SfxArchiveBytes* opened,
                         std::string* error) {
  *opened = SfxArchiveBytes{};
  std::string why;
  SharedBytes file = OpenFileBytes(program, &why);
  if (!file) {
    *error = "cannot open " + program + ": " + why;
    return false;
  }
  if (facts.lastVolume == 0) {
    opened->bytes = file;
    return true;
  }
  // A set needs at least two files and a nonzero volume size, so lastVolume 1 is refused.
  if (facts.lastVolume < 2 || facts.volumeSize == 0) {
    *error = program + ": its record marks a volume set but does not say how many files or how large";
    return false;
  }
  std::vector<SharedBytes> parts;
  uint64_t start = 0;
  for (unsigned number = 1; number <= facts.lastVolume; number++) {
    std::string path = VolumePath(program, number, facts.lastVolume);
    // Volume 1 reuses the file already opened instead of opening the program again.
    SharedBytes volume = number == 1 ? file : OpenFileBytes(path, &why);
    if (!volume) {
      *error = "cannot find " + path + ", a part of this self-extractor (" + why + ")";
      return false;
    }
    uint64_t size = number == facts.lastVolume ? facts.lastVolumeSize : facts.volumeSize;
    // The program may carry a code signature after its part of the set.
    bool fits = number == 1 ? volume->Size() >= size : volume->Size() == size;
    if (!fits) {
      *error = path + " is not the part of this self-extractor that belongs here: it holds " +
               std::to_string(volume->Size()) + " bytes, not " + std::to_string(size);
      return false;
    }
    // The program's part is cut to exactly VolumeSize bytes, leaving out anything after it.
    parts.push_back(number == 1 ? FirstBytes(volume, size) : volume);
    // Each start is the volume's offset in the joined stream. A volume size of 1000, three files
    // and a last size of 400 give starts 0, 1000 and 2000, with 2400 bytes in all.
    opened->volumeStarts.push_back(start);
    start += size;
  }
  opened->bytes = ConcatenatedBytes(std::move(parts));
  return true;
}
