// Volume sets (see volume_set.h).
#include "container/volume_set.h"

#include "base/recovery.h"
#include "base/sfx_state.h"
#include "container/archive_file.h"
#include "container/fixed_errors.h"
#include "container/message_table.h"
#include "container/sfx_config.h"
#include "util/path_text.h"

static const char kLastVolumeExtension[] = ".zip";
static const char kMiddleVolumeExtension[] = ".z%02u";
// Room for a volume's extension (".z65535") in place of the program's own.
constexpr unsigned kVolumeExtensionRoom = 8;
constexpr WORD kFirstVolume = 1;

uint64_t VolumeSetSize() {
  const SfxConfigRecord* config = Sfx.Config;
  return uint64_t{config->VolumeSize} * static_cast<WORD>(config->LastVolume - 1) + config->LastVolumeSize;
}

// The path of volume `volume` into `path` (kPathBufferSize +
// kVolumeExtensionRoom bytes): the program's path with the volume's
// extension in place of its own (or after its name, when it has none).
static void MakeVolumePath(WORD volume, LPSTR path) {
  lstrcpyA(path, Sfx.ModulePath);
  if (volume == kFirstVolume) return;
  CHAR* name = FileNamePart(path);
  CHAR* dot = name + lstrlenA(name);
  while (dot > name && *dot != '.') dot--;
  if (*dot != '.') dot = name + lstrlenA(name);
  if (volume == Sfx.Config->LastVolume)
    lstrcpyA(dot, kLastVolumeExtension);
  else
    wsprintfA(dot, kMiddleVolumeExtension, volume);
}

// The message `id` about volume `volume`, naming its file; ends the program
// or the run.
[[noreturn]] static void VolumeError(MessageId id, WORD volume) {
  CHAR path[kPathBufferSize + kVolumeExtensionRoom];
  MakeVolumePath(volume, path);
  wsprintfA(Sfx.MessageBuffer, MsgText(id), path);
  FatalError(Sfx.MessageBuffer);
}

// The size volume `volume` must have to belong to the set.
static DWORD ExpectedVolumeSize(WORD volume) {
  return volume == Sfx.Config->LastVolume ? Sfx.Config->LastVolumeSize : Sfx.Config->VolumeSize;
}

// Opens volume `volume` for reading; HFILE_ERROR when it cannot be found.
static HFILE OpenVolume(WORD volume) {
  CHAR path[kPathBufferSize + kVolumeExtensionRoom];
  MakeVolumePath(volume, path);
  return _lopen(path, OF_READ | OF_SHARE_DENY_WRITE);
}

// Format notes: volume 1 is the program, which may be longer than its part
// of the set (a code signature follows it); every other volume is exactly
// its size. The archive starts in volume 1, and the set's last volume is
// not the first.
void CheckVolumeSet() {
  const SfxConfigRecord* config = Sfx.Config;
  if (config->LastVolume < 2 || config->ArchiveOffset >= config->VolumeSize) HeaderCorrupt();  // no set
  uint64_t size;
  if (!FileSizeOf(Sfx.ArchiveFile, &size) || size < config->VolumeSize) VolumeError(MsgWrongVolume, kFirstVolume);
  for (WORD volume = kFirstVolume + 1; volume && volume <= config->LastVolume; volume++) {
    HFILE file = OpenVolume(volume);
    if (file == HFILE_ERROR) VolumeError(MsgMissingVolume, volume);
    bool sized = FileSizeOf(file, &size);
    _lclose(file);
    if (!sized || size != ExpectedVolumeSize(volume)) VolumeError(MsgWrongVolume, volume);
  }
  OpenVolumeAt(0);  // the program's file again, its pointer at the start
}

bool OpenVolumeAt(uint64_t position) {
  if (!Sfx.VolumeSet || position >= VolumeSetSize()) return false;
  const SfxConfigRecord* config = Sfx.Config;
  WORD volume = kFirstVolume;
  uint64_t start = 0;
  while (volume < config->LastVolume && position - start >= config->VolumeSize) {
    start += config->VolumeSize;
    volume++;
  }
  if (Sfx.ArchiveFile) _lclose(Sfx.ArchiveFile);
  Sfx.ArchiveFile = OpenVolume(volume);
  if (Sfx.ArchiveFile == HFILE_ERROR) {
    Sfx.ArchiveFile = 0;
    VolumeError(MsgMissingVolume, volume);  // removed since the start-up check
  }
  Sfx.CurrentDisk = volume;
  Sfx.VolumeStart = Sfx.FilePosition = start;
  Sfx.VolumeEnd = start + ExpectedVolumeSize(volume);
  return true;
}
