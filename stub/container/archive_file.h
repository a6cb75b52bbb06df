// The archive's bytes as one stream: the self-extractor's own file, the
// current volume of a spanned set, or the files of a volume set one after
// the other, read through a 64 KiB read-ahead block.
//
// An archive of many small entries is mostly records: a local header, a
// name, an extra field, a few bytes of data, the next header. Read one
// field at a time, each would be a system call of its own (a server round
// trip under Wine, a pass through the file system's filters on Windows).
// Through the read-ahead block a run of records costs one read of 64 KiB.
// Reads of a block or more go straight into the caller's buffer.
//
// Positions are 64-bit and unsigned all the way to the system call
// (SetFilePointer with its high DWORD): a file may hold up to 4 GiB - 1
// bytes, and a volume set more than that. In a volume set a position counts
// from the start of the first volume (the program's own file) through the
// volumes in order, and a read runs on from one volume into the next
// (container/volume_set.h opens them); elsewhere it counts from the start
// of ArchiveFile. Every read of Sfx.ArchiveFile goes through here, so that
// the position kept is the one the code sees.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// A file just opened as Sfx.ArchiveFile: at its start, nothing read ahead,
// not a volume of a set.
void ResetArchivePosition();

// Reads up to `count` bytes at the position, as _lread does: the bytes read
// (fewer only at the end of the stream), or HFILE_ERROR.
UINT ArchiveRead(void* buffer, UINT count);

// Moves the position; nothing is read until the next ArchiveRead, and a
// position past the end simply reads nothing.
void ArchiveSeekTo(uint64_t position);

// The end of the stream into *end_ret: a volume set's whole size, otherwise
// the size of ArchiveFile. False when the system cannot tell.
bool ArchiveEnd(uint64_t* end_ret);

// The size of an open file into *size_ret (its pointer is left at the end);
// false when the system cannot tell.
bool FileSizeOf(HFILE file, uint64_t* size_ret);
