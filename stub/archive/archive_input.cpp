// Archive input (see archive_input.h).
#include "archive/archive_input.h"

#include "archive/decryption.h"
#include "base/recovery.h"
#include "base/sfx_state.h"
#include "container/archive_file.h"
#include "container/archive_volumes.h"
#include "container/fixed_errors.h"
#include "platform/extraction_ui.h"

// Reads up to `count` bytes of the current volume; the platform's count, or
// -1 when the read failed outright.
static LONG ReadVolume(void* buffer, UINT count) {
  UINT got = ArchiveRead(buffer, count);
  return got == static_cast<UINT>(HFILE_ERROR) ? -1 : static_cast<LONG>(got);
}

void PumpWhileReading() {
  if (Sfx.MemoryMode) return;
  if (PumpMessages()) SilentAbort();  // the user confirmed the abort
}

void CountInputRead(UINT got) {
  Sfx.InputSincePump += got;
  if (Sfx.InputSincePump < kPumpInputInterval) return;
  Sfx.InputSincePump = 0;
  PumpWhileReading();
}

// Format notes: in a spanned set an entry's data may run from one volume on
// to the next, so a short read there means "next disk", not damage; the
// bytes already read are kept and the rest comes from the new volume. (A
// volume set needs no such care: its stream runs on by itself.)
UINT RefillInput() {
  uint64_t remaining = Sfx.EntryDataLeft;
  if (remaining == 0) {
    Sfx.InputAvailable = 0;
    return 0;
  }
  UINT wanted = remaining < kIoChunkSize ? static_cast<UINT>(remaining) : kIoChunkSize;
  LONG got = ReadVolume(Sfx.InputBuffer, wanted);
  if (!Sfx.SpannedSet || got < 0) {
    if (got != static_cast<LONG>(wanted)) ReadError(2);  // the entry's data is cut short
  } else if (got < static_cast<LONG>(wanted)) {
    RequestNextDisk();
    if (got == 0) {
      got = ReadVolume(Sfx.InputBuffer, wanted);
      if (got < 0) ReadError(2);  // the next volume cannot be read
    }
  }
  Sfx.EntryDataLeft = remaining - static_cast<UINT>(got);
  CountInputRead(static_cast<UINT>(got));
  Sfx.InputCursor = Sfx.InputBuffer;
  if (Sfx.EntryEncrypted) DecryptBuffer(Sfx.InputBuffer, static_cast<UINT>(got));
  if (got == 0) {
    Sfx.InputAvailable = 0;
    return 0;
  }
  Sfx.InputAvailable = got - 1;  // the caller takes the first byte at once
  return static_cast<UINT>(got);
}

void ReadExact(UINT count, LPSTR buffer) {
  if (ArchiveRead(buffer, count) != count) ReadError(1);  // the name is cut short
  buffer[count] = '\0';
}

// Bytes from the position to the end of the stream (of the current volume
// in a spanned set) into *left_ret; false when the end cannot be found.
static bool BytesLeft(uint64_t* left_ret) {
  uint64_t end;
  if (!ArchiveEnd(&end)) return false;
  *left_ret = end > Sfx.ArchivePosition ? end - Sfx.ArchivePosition : 0;
  return true;
}

// Skips at most `remaining` bytes, up to the end of the stream (of the
// current volume in a spanned set); the bytes skipped into *skipped_ret.
// False when the end cannot be found.
static bool SkipOnVolume(uint64_t remaining, uint64_t* skipped_ret) {
  uint64_t left;
  if (!BytesLeft(&left)) return false;
  *skipped_ret = left < remaining ? left : remaining;
  ArchiveSeekTo(Sfx.ArchivePosition + *skipped_ret);
  return true;
}

void RequireBytesLeft(uint64_t count) {
  uint64_t left;
  if (!BytesLeft(&left) || count > left) ArchiveDamaged();  // a size beyond the file's end
}

void SkipRecordBytes(uint64_t count) {
  if (count == 0) return;  // most records have no extra field, comment or descriptor
  uint64_t skipped;
  bool found = SkipOnVolume(count, &skipped);
  if (!Sfx.SpannedSet && (!found || skipped != count)) ArchiveDamaged();  // a length beyond the file's end
}

bool SkipEntryData() {
  uint64_t remaining = Sfx.EntryDataLeft;
  if (remaining == 0) return false;
  uint64_t skipped = 0;
  bool found = SkipOnVolume(remaining, &skipped);
  if (Sfx.SpannedSet && found && skipped != remaining) {
    RequestNextDisk();
    if (skipped == 0 && !SkipOnVolume(remaining, &skipped))  // nothing of the entry was left on the finished volume
      ReadError(2);  // the new volume's end cannot be found
  } else if (!found || skipped != remaining) {
    ReadError(2);  // the entry's data is shorter than its size
  }
  Sfx.EntryDataLeft = remaining - skipped;
  return skipped != 0;
}

int NextInputByte(WORD* out) {
  if (Sfx.InputAvailable-- <= 0 && RefillInput() == 0) return 0;
  *out = *Sfx.InputCursor++;
  return 8;
}

// Reads the encryption header. In a spanned set a short read means the
// volume ended inside it: the bytes read are kept and the rest is read from
// the start of the next disk's volume.
static void ReadEncryptionHeader(BYTE* header) {
  UINT got = ArchiveRead(header, kEncryptionHeaderSize);
  if (got == kEncryptionHeaderSize) return;
  if (!Sfx.SpannedSet || got == static_cast<UINT>(HFILE_ERROR)) ReadError(14);  // the encryption header is cut short
  RequestNextDisk();
  UINT rest = kEncryptionHeaderSize - got;
  if (ArchiveRead(header + got, rest) != rest) ReadError(14);  // the next volume is short too
}

int CheckPassword() {
  if (!Sfx.Password) return 0;
  BYTE header[kEncryptionHeaderSize];
  ReadEncryptionHeader(header);
  Sfx.EntryDataLeft -= kEncryptionHeaderSize;
  BYTE check = Sfx.EntryHasDescriptor ? static_cast<BYTE>(Sfx.LocalHeader.ModTime >> 8)
                                      : static_cast<BYTE>(Sfx.LocalHeader.Crc32 >> 24);
  return DecryptHeader(header, check) == 0 ? 1 : 0;
}
