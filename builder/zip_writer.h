// Writing an archive: local records one after another, the central
// directory and the end records, every offset counted from the start of the
// file the archive is placed in (for a volume set, from the start of the
// volume file that holds the record). ZIP64 records are written only where
// a size, offset, count or disk number does not fit the classic ones, so an
// archive that needs none keeps the classic bytes exactly.
#pragma once

#include "builder/zip_model.h"

#include <string>

// Where a record starts: the volume (0-based disk number; 0 for a single
// file) and the offset inside that volume's file.
struct RecordPlace {
  uint32_t disk = 0;
  uint64_t offset = 0;
};

// The archive's bytes, as placed at file offset `base` of a single file;
// *endRecordAt_ret gets the file offset of its (classic) end record.
std::vector<uint8_t> WriteZip(const ZipArchive& archive, uint64_t base, uint64_t* endRecordAt_ret);

// The local record of one entry: header, name, extra, data, descriptor.
std::vector<uint8_t> LocalRecord(const ZipEntry& entry);

// Whether an entry with `storedSize` bytes of data needs the ZIP64 sizes:
// either size does not fit 32 bits (0xFFFFFFFF itself is the marker).
bool NeedsZip64Sizes(const ZipEntry& entry, uint64_t storedSize);

// The parts of a local record around its data, for a writer that sends the
// data on its own: the header with name and extra field (with the ZIP64
// field in front when NeedsZip64Sizes), and the data descriptor (empty for
// an entry without one; 24 bytes with 8-byte sizes for a ZIP64 entry).
std::vector<uint8_t> LocalHeader(const ZipEntry& entry);
std::vector<uint8_t> LocalDescriptor(const ZipEntry& entry);
// The local header of an entry whose `storedSize` bytes of data are not held
// in entry.data (a writer that copies them from their file).
std::vector<uint8_t> LocalHeader(const ZipEntry& entry, uint64_t storedSize);

// One central header, for an entry of `storedSize` bytes of data (entry.data
// may be released by then) whose local header is at `local`.
std::vector<uint8_t> CentralHeader(const ZipEntry& entry, uint64_t storedSize, RecordPlace local);

// What the end records say of the central directory.
struct DirectoryFacts {
  uint64_t count = 0;        // entries, all on the directory (a set's readers expect that)
  uint64_t size = 0;         // the directory's bytes
  RecordPlace start;         // where the directory starts
  RecordPlace tail;          // where the end records start (the ZIP64 end record, if any)
  uint32_t lastDisk = 0;     // the disk holding the end records (0 for a single file)
};

// Whether the end records need the ZIP64 end record and locator.
bool NeedsZip64End(const DirectoryFacts& facts);

// The end records: the ZIP64 end record and its locator when NeedsZip64End,
// then the classic end record with `comment`.
std::vector<uint8_t> EndRecords(const DirectoryFacts& facts, const std::vector<uint8_t>& comment);

// The bytes EndRecords takes for `facts` (the comment not counted).
uint64_t EndRecordsSize(const DirectoryFacts& facts);

// An extra field of `size` bytes (at least 4) that carries nothing, for
// padding a central header.
std::vector<uint8_t> PaddingExtraField(size_t size);

// The most bytes an entry's records take with `storedSize` bytes of data
// (both headers, the name twice, extra fields with ZIP64 ones where its
// sizes need them, comment and a descriptor), and the most the end records
// take with the archive's comment: what a builder sums to know, before the
// data is made, how large the archive can become.
uint64_t EntryRecordsBound(const ZipEntry& entry, uint64_t storedSize);
uint64_t EndRecordBound(const ZipArchive& archive);
