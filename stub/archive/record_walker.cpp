// Extraction runs and the ZIP record walker (see record_walker.h).
//
// Format notes: everything the walk needs about an entry comes from its
// local header and its extra field (a ZIP64 block holds sizes of 4 GiB and
// more); the central directory is skipped unread, and so are the ZIP64 end
// record and its locator before the end record. An entry written with a
// data descriptor (flag bit 3) is followed by 16 descriptor bytes
// (signature, CRC-32, sizes), 24 when its local header has a ZIP64 block
// (8-byte sizes), that are skipped, and its local header must carry the
// real CRC and sizes (the builder fills them in). In a spanned set a record
// never straddles two volumes: a short read of a signature or a header
// means the record starts on the next disk, and it is read again from there
// whole. A volume set is read as one stream, so a record may straddle two
// of its volumes unnoticed.
//
// Trust: every record comes from the archive. Name lengths are checked
// (CheckNameLength) before the name is read, and the name, for a
// NUL within its stored length and against IsSafeEntryName, before anything
// is made for it; a name marked UTF-8 (flag bit 11) must be strictly
// well-formed UTF-8 first, so that the checks see every character the wide
// API will. Every other length and size is unsigned and checked against
// what is left of the file before the walk moves by it (archive_input.h),
// so the walk only moves forward: a compressed size that, read as a signed
// number, points back at its own record is simply larger than the file.
#include "archive/record_walker.h"

#include "archive/archive_input.h"
#include "archive/entry_extraction.h"
#include "base/recovery.h"
#include "base/run_log.h"
#include "base/sfx_state.h"
#include "base/utf8_text.h"
#include "container/archive_file.h"
#include "container/archive_volumes.h"
#include "container/fixed_errors.h"
#include "container/message_table.h"
#include "container/sfx_config.h"
#include "output/output_paths.h"
#include "output/output_writer.h"
#include "util/path_text.h"

// Reads a fixed-size record part; in a spanned set a short read asks for
// the next disk and reads it all again there. Records count as input read,
// so that a long run of records without data still lets the user abort.
static void ReadRecordPart(void* buffer, UINT size, int errorUnspanned, int errorSpanned) {
  CountInputRead(size);
  if (ArchiveRead(buffer, size) == size) return;
  if (!Sfx.SpannedSet) ReadError(errorUnspanned);  // the archive ends inside a record
  RequestNextDisk();
  if (ArchiveRead(buffer, size) != size) ReadError(errorSpanned);
}

[[noreturn]] static void InvalidHeader() { FatalError(MsgText(MsgInvalidHeader)); }

[[noreturn]] static void NameTooLong() { FatalError(MsgText(MsgNameTooLong)); }

// Format notes: a name marked UTF-8 (flag bit 11) may be as long as the
// format allows (65,535 bytes), since it is made through the wide API in
// the long form; a name in the ANSI code page keeps the 200-byte limit of
// the paths the ANSI API takes.
static void CheckNameLength(UINT nameLength, UINT flags) {
  if (!(flags & kFlagNameInUtf8) && nameLength > kMaxEntryNameLength) NameTooLong();
}

static bool SignatureIs(const BYTE* read, const CHAR* signature) { return !BytesDiffer(read, signature, kSignatureSize); }

// The split-archive mark (the spanning signature) may open a volume set's
// archive: true when the signature just read was the archive's first.
static bool AtVolumeSetStart() {
  return Sfx.VolumeSet && Sfx.ArchivePosition == uint64_t{Sfx.Config->ArchiveOffset} + kSignatureSize;
}

// Format notes: the ZIP64 end record gives the size of its own rest in the
// 8 bytes after its signature (its fixed part, 44 bytes, and any extensible
// data), untrusted like every size.
static void SkipZip64EndRecord() {
  uint64_t size;
  ReadRecordPart(&size, sizeof size, 7, 7);
  SkipRecordBytes(size);
}

void WalkArchive() {
  for (;;) {
    BYTE signature[kSignatureSize];
    ReadRecordPart(signature, kSignatureSize, 9, 8);
    if (SignatureIs(signature, Sfx.LocalHeaderSig)) {
      ProcessLocalEntry();
    } else if (SignatureIs(signature, Sfx.SpanningSig)) {
      if (!Sfx.SpannedSet && !AtVolumeSetStart()) InvalidHeader();  // a spanning mark in a single archive
    } else if (SignatureIs(signature, Sfx.CentralHeaderSig)) {
      if (Sfx.SpannedSet) return;  // the central directory of a set lies on its last disk
      SkipCentralHeader();
    } else if (SignatureIs(signature, Sfx.Zip64EndSig)) {
      SkipZip64EndRecord();
    } else if (SignatureIs(signature, Sfx.Zip64LocatorSig)) {
      SkipRecordBytes(kZip64LocatorSize);
    } else if (SignatureIs(signature, Sfx.EndOfCentralSig) || SignatureIs(signature, Sfx.DigitalSignatureSig)) {
      ReadEndRecord();
      return;
    } else if (!SignatureIs(signature, Sfx.SpanMarkerSig) && !Sfx.SpannedSet) {
      InvalidHeader();  // not a record this walk knows
    }
  }
}

// Windows versions whose GetVersion sets the top bit (Windows 3.1 with
// Win32s, 95, 98, Me) have no wide-character file API.
constexpr DWORD kVersionWithoutWideApi = 0x80000000;

// Reports an unsafe name before anything is made for it: one holding a
// NUL within its storedLength bytes (Windows would make the name up to the
// NUL, while every ZIP reader lists all of it), one that IsSafeEntryName
// refuses, and one marked UTF-8 that is not well-formed (shown byte for
// byte).
static void RefuseUnsafeName(UINT storedLength) {
  bool holdsNul = static_cast<UINT>(lstrlenA(Sfx.EntryName)) != storedLength;  // shown up to the NUL
  if (Sfx.EntryUtf8 && !IsStrictUtf8(Sfx.EntryName))
    Sfx.EntryUtf8 = 0;  // overlong forms, surrogates, stray or missing bytes
  else if (!holdsNul && IsSafeEntryName(Sfx.EntryName))
    return;
  wsprintfA(Sfx.MessageBuffer, MsgText(MsgUnsafeName), ShownPath(Sfx.EntryName));
  FatalError(Sfx.MessageBuffer);  // the name leads outside the destination folder
}

// Skips the entry's data, on to the next disks of a spanned set.
static void SkipUnextractedData() {
  while (SkipEntryData()) {
  }
}

// The size of the entry's data descriptor: 0 without one.
static UINT DescriptorSize() {
  if (!Sfx.EntryHasDescriptor) return 0;
  return Sfx.EntryZip64 ? kZip64DataDescriptorSize : kDataDescriptorSize;
}

// Format notes: in an archive on one file, or a volume set read as one
// stream, the entry's data, and its data descriptor, must lie before the
// stream's end. A spanned set's data may run on to the next disk, which
// only reading it can tell; its disks were written without ZIP64 records,
// so no entry there is larger than 2 GiB.
static void CheckEntrySizes() {
  constexpr uint64_t kLargestSpannedEntry = 0x7FFFFFFF;
  uint64_t size = Sfx.EntryDataLeft;
  if (Sfx.SpannedSet) {
    if (size > kLargestSpannedEntry) ArchiveDamaged();  // larger than any entry of a disk set
    return;
  }
  uint64_t needed = size + DescriptorSize();
  if (needed < size) ArchiveDamaged();  // a size near 2^64: beyond any file
  RequireBytesLeft(needed);
}

// Reads the local header's extra field, `length` bytes, taking the sizes
// from a ZIP64 block (EntryDataLeft, EntrySize, EntryZip64) and skipping
// every other block.
// Format notes: in a local header the ZIP64 block (id 0x0001) holds both
// sizes, 8 bytes each, the uncompressed size first; they stand for the
// header's fields that read 0xFFFFFFFF (a field of another value is taken
// as it is, and so is 0xFFFFFFFF without the block). Other blocks may come
// before or after it. A block that claims more than the field holds ends
// the reading of blocks; the rest of the field is skipped.
static void ReadLocalExtraField(UINT length) {
  const LocalFileHeader& header = Sfx.LocalHeader;
  Sfx.EntryDataLeft = header.CompressedSize;
  Sfx.EntrySize = header.UncompressedSize;
  Sfx.EntryZip64 = 0;
  while (length >= kExtraBlockHeaderSize) {
    BYTE block[kExtraBlockHeaderSize];
    ReadRecordPart(block, sizeof block, 4, 3);
    length -= kExtraBlockHeaderSize;
    UINT id = block[0] | block[1] << 8, size = block[2] | block[3] << 8;
    if (size > length) break;
    length -= size;
    if (id == kZip64BlockId && size >= kZip64LocalSizesSize) {
      uint64_t sizes[2];  // uncompressed, compressed
      ReadRecordPart(sizes, sizeof sizes, 4, 3);
      size -= kZip64LocalSizesSize;
      if (header.UncompressedSize == kZip64SizeMark) Sfx.EntrySize = sizes[0];
      if (header.CompressedSize == kZip64SizeMark) Sfx.EntryDataLeft = sizes[1];
      Sfx.EntryZip64 = 1;
    }
    SkipRecordBytes(size);
  }
  SkipRecordBytes(length);
}

static void ProcessFolderEntry() {
  lstrcpyA(Sfx.EntryPath, Sfx.EntryName);
  CreateEntryFolders();
  if (Sfx.EntrySize == 0) SkipUnextractedData();
}

static void ProcessFileEntry() {
  lstrcpyA(Sfx.EntryPath, Sfx.EntryName);
  BuildEntryPath();
  CreateEntryFolders();
  if (!ConfirmOverwrite()) {
    LogLine(kLogSkipped, Sfx.EntryName, Sfx.EntryUtf8 != 0);
    SkipUnextractedData();
    return;
  }
  // An encrypted entry's data begins with the 12-byte encryption header.
  if (Sfx.EntryEncrypted && Sfx.EntryDataLeft < kEncryptionHeaderSize)
    ArchiveDamaged();  // too short for its own encryption header
  if (Sfx.EntryEncrypted && !CheckPassword())
    FatalError(MsgText(Sfx.Password ? MsgWrongPassword : MsgNoPassword));  // the entry cannot be opened
  ExtractEntry();
  LogLine(kLogWritten, Sfx.EntryPath, Sfx.EntryUtf8 != 0);
}

void ProcessLocalEntry() {
  LocalFileHeader& header = Sfx.LocalHeader;
  ReadRecordPart(&header, sizeof header, 4, 3);
  Sfx.EntryEncrypted = (header.Flags & kFlagEncrypted) ? 1 : 0;
  Sfx.EntryHasDescriptor = (header.Flags & kFlagDataDescriptor) ? 1 : 0;
  CheckNameLength(header.NameLength, header.Flags);
  ReadExact(header.NameLength, Sfx.EntryName);
  ReadLocalExtraField(header.ExtraLength);
  Sfx.EntryUtf8 = (header.Flags & kFlagNameInUtf8) ? 1 : 0;
  RefuseUnsafeName(header.NameLength);
  if (Sfx.EntryUtf8 && (Sfx.PlatformVersion & kVersionWithoutWideApi)) {
    Sfx.EntryUtf8 = 0;  // the box, too, goes through the ANSI API there
    FatalError(MsgText(MsgNoWideNames));  // the name can only be made through the wide API
  }
  // A plain ASCII name reads the same in UTF-8: where the wide API exists it
  // is made as a UTF-8 name is, in the long form, so that an archive of
  // ASCII names extracts into a long destination folder too.
  if (IsPlainAscii(Sfx.EntryName) && !(Sfx.PlatformVersion & kVersionWithoutWideApi)) Sfx.EntryUtf8 = 1;
  CheckEntrySizes();
  LPSTR last = LastChar(Sfx.EntryName);
  if (last && IsPathSeparator(static_cast<BYTE>(*last)) && !IsMultiByteChar(last))
    ProcessFolderEntry();
  else
    ProcessFileEntry();
  SkipRecordBytes(DescriptorSize());
}

void SkipCentralHeader() {
  BYTE fixed[kCentralHeaderFixedSize];
  if (ArchiveRead(fixed, sizeof fixed) != sizeof fixed) ReadError(6);  // cut inside the directory
  UINT nameLength = fixed[kCentralNameLengthAt] | fixed[kCentralNameLengthAt + 1] << 8;
  UINT extraLength = fixed[kCentralExtraLengthAt] | fixed[kCentralExtraLengthAt + 1] << 8;
  UINT commentLength = fixed[kCentralCommentLengthAt] | fixed[kCentralCommentLengthAt + 1] << 8;
  CheckNameLength(nameLength, fixed[kCentralFlagsAt] | fixed[kCentralFlagsAt + 1] << 8);
  ReadExact(nameLength, Sfx.EntryName);
  SkipRecordBytes(extraLength + commentLength);
}

void ReadEndRecord() {
  BYTE fixed[kEndRecordFixedSize];
  if (ArchiveRead(fixed, sizeof fixed) != sizeof fixed) ReadError(7);  // cut inside the end record
  // Nothing is read after the end record, so a comment that runs past the
  // file's end harms nothing: the position may go there unchecked.
  ArchiveSeekTo(Sfx.ArchivePosition + (fixed[kEndCommentLengthAt] | fixed[kEndCommentLengthAt + 1] << 8));
}

// Positions the archive at its first record: disk 1 of a spanned set, and
// ArchiveOffset unless the set's volumes are plain ".ZIP" files.
static void PositionArchive() {
  if (Sfx.SpannedSet) RequestDisk(1, Sfx.ExeOnFirstDisk != 0);
  ArchiveSeekTo(!Sfx.SpannedSet || Sfx.ExeOnFirstDisk ? Sfx.Config->ArchiveOffset : 0);
}

int RunExtraction() {
  Sfx.ExtractionActive = 1;
  Sfx.KnownFolders[0] = '\0';
  jmp_buf* outer = Sfx.ActiveRecovery;
  int code = RecoveryPoint(Sfx.RunRecovery);
  SetCursor(Sfx.BusyCursor);
  if (code == 0) {
    PositionArchive();
    WalkArchive();
  } else if (Sfx.OutputFile) {
    _lclose(Sfx.OutputFile);  // the partly written file stays, undated
    Sfx.OutputFile = 0;
  }
  SetCursor(Sfx.NormalCursor);
  Sfx.EntryUtf8 = 0;  // path texts outside a run are ANSI
  Sfx.ExtractionActive = 0;
  Sfx.ActiveRecovery = outer;
  return code;
}
