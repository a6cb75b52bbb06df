// Volume sets: an archive carried on from the program's own file in numbered
// files beside it, read as one stream (container/archive_file.h).
//
// For a program "<stem>.<ext>" in a set of N volumes (SfxConfig LastVolume),
// volume 1 is the program's first VolumeSize bytes (a code signature may
// follow them in the file; it is not part of the set), volume n for
// 2 <= n < N is "<stem>.z" and n in decimal with at least two digits
// ("setup.z02", ..., "setup.z100"), and volume N is "<stem>.zip"; every
// volume but the last holds exactly VolumeSize bytes, the last
// LastVolumeSize. The names are looked for beside the program, in lower
// case, as the builder writes them. The set asks no question: a missing or
// wrong volume ends the program with a message naming its file.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// At start-up, before anything is shown or written: a record whose volume
// fields cannot describe a set is HeaderCorrupt; every volume is opened once
// and its size checked, and the first that is missing or of another size
// ends the program with the message naming it. Leaves volume 1 open at its
// start.
void CheckVolumeSet();

// The set's size in bytes: the stream's end.
uint64_t VolumeSetSize();

// Makes the volume that holds stream position `position` ArchiveFile;
// false when the position lies at or past the set's end. A volume that
// cannot be opened any more ends the run with the missing-volume message.
bool OpenVolumeAt(uint64_t position);
