// The archive's stream through a read-ahead block (see archive_file.h).
//
// State: ArchivePosition is where the next read starts, as the code sees
// it; FilePosition is the position ArchiveFile's pointer stands at
// (kUnknownPosition when not known), so that the pointer is set only when
// the two differ; in a volume set ArchiveFile holds the stream's bytes from
// VolumeStart up to VolumeEnd (elsewhere all of it, from 0 on); the
// read-ahead block holds ReadAheadLength bytes of the stream from
// ReadAheadAt on. The block exists once the I/O buffers are allocated;
// before that (the stub CRC's one large read) every read goes straight to
// the file.
#include "container/archive_file.h"

#include "base/sfx_state.h"
#include "container/volume_set.h"
#include "util/path_text.h"

constexpr uint64_t kUnknownPosition = ~uint64_t{0};

void ResetArchivePosition() {
  Sfx.ArchivePosition = Sfx.FilePosition = Sfx.VolumeStart = 0;
  Sfx.ReadAheadLength = 0;
}

// Moves the file pointer of `file` by `distance` from `method`'s origin; the
// new pointer into *position_ret. False when the system refuses. Format
// note: a pointer whose low DWORD is 0xFFFFFFFF is a valid answer, told
// from the failure value by the last error, which is then NO_ERROR.
static bool MoveFilePointer(HFILE file, uint64_t distance, DWORD method, uint64_t* position_ret) {
  LONG high = static_cast<LONG>(distance >> 32);
  DWORD low = SetFilePointer(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file)), static_cast<LONG>(distance),
                             &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  *position_ret = static_cast<uint64_t>(static_cast<DWORD>(high)) << 32 | low;
  return true;
}

bool FileSizeOf(HFILE file, uint64_t* size_ret) { return MoveFilePointer(file, 0, FILE_END, size_ret); }

// Puts ArchiveFile's pointer at ArchivePosition unless it stands there.
static bool PlaceFilePointer() {
  if (Sfx.FilePosition == Sfx.ArchivePosition) return true;
  uint64_t at;
  if (!MoveFilePointer(Sfx.ArchiveFile, Sfx.ArchivePosition - Sfx.VolumeStart, FILE_BEGIN, &at)) {
    Sfx.FilePosition = kUnknownPosition;
    return false;
  }
  Sfx.FilePosition = Sfx.VolumeStart + at;
  return true;
}

// Reads at ArchivePosition straight into buffer, running on from volume to
// volume in a set; fewer bytes than asked for only at the stream's end.
static UINT ReadDirect(void* buffer, UINT count) {
  BYTE* to = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    UINT piece = count - done;
    if (Sfx.VolumeSet) {
      bool outside = Sfx.ArchivePosition < Sfx.VolumeStart || Sfx.ArchivePosition >= Sfx.VolumeEnd;
      if (outside && !OpenVolumeAt(Sfx.ArchivePosition)) break;  // the end of the set
      if (Sfx.VolumeEnd - Sfx.ArchivePosition < piece) piece = static_cast<UINT>(Sfx.VolumeEnd - Sfx.ArchivePosition);
    }
    UINT got = PlaceFilePointer() ? _lread(Sfx.ArchiveFile, to + done, piece) : static_cast<UINT>(HFILE_ERROR);
    if (got == static_cast<UINT>(HFILE_ERROR)) {
      Sfx.FilePosition = kUnknownPosition;
      return done ? done : got;
    }
    Sfx.FilePosition += got;
    Sfx.ArchivePosition += got;
    done += got;
    if (got < piece) break;  // the file ends here
  }
  return done;
}

// Bytes of the read-ahead block from ArchivePosition on (0 when the
// position lies outside it).
static UINT ReadAheadAvailable() {
  if (Sfx.ArchivePosition < Sfx.ReadAheadAt || Sfx.ArchivePosition - Sfx.ReadAheadAt >= Sfx.ReadAheadLength) return 0;
  return Sfx.ReadAheadLength - static_cast<UINT>(Sfx.ArchivePosition - Sfx.ReadAheadAt);
}

// Fills the read-ahead block from ArchivePosition on; false on a failed read.
static bool FillReadAhead() {
  Sfx.ReadAheadLength = 0;
  Sfx.ReadAheadAt = Sfx.ArchivePosition;
  UINT got = ReadDirect(Sfx.ReadAhead, kIoChunkSize);
  Sfx.ArchivePosition = Sfx.ReadAheadAt;  // nothing is taken from the block yet
  if (got == static_cast<UINT>(HFILE_ERROR)) return false;
  Sfx.ReadAheadLength = got;
  return true;
}

UINT ArchiveRead(void* buffer, UINT count) {
  BYTE* to = static_cast<BYTE*>(buffer);
  UINT done = 0;
  while (done < count) {
    UINT available = ReadAheadAvailable();
    if (available) {
      UINT piece = available < count - done ? available : count - done;
      CopyBytes(to + done, Sfx.ReadAhead + static_cast<UINT>(Sfx.ArchivePosition - Sfx.ReadAheadAt), piece);
      Sfx.ArchivePosition += piece;
      done += piece;
      continue;
    }
    if (!Sfx.ReadAhead || count - done >= kIoChunkSize) {  // a block or more: no copy through the block
      UINT got = ReadDirect(to + done, count - done);
      if (got == static_cast<UINT>(HFILE_ERROR)) return done ? done : got;
      return done + got;
    }
    if (!FillReadAhead()) return done ? done : static_cast<UINT>(HFILE_ERROR);
    if (Sfx.ReadAheadLength == 0) break;  // the end of the stream
  }
  return done;
}

void ArchiveSeekTo(uint64_t position) { Sfx.ArchivePosition = position; }

bool ArchiveEnd(uint64_t* end_ret) {
  if (Sfx.VolumeSet) {
    *end_ret = VolumeSetSize();
    return true;
  }
  bool found = FileSizeOf(Sfx.ArchiveFile, end_ret);
  Sfx.FilePosition = found ? *end_ret : kUnknownPosition;  // the pointer stands at the end
  return found;
}
