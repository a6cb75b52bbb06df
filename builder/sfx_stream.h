// Writing a self-extractor built from files straight to its output file, as
// its archive is made: the head (stub, resources, ConfigBlock) is reserved
// first, each entry's local record follows as soon as it and every entry
// before it are deflated, then the central directory and the end records;
// last, the head is written over its reserved place, now that the archive's
// size, end record and checksum are known. Memory stays with the entries in
// work (see entry_pool.h) and the central directory, never the archive;
// the largest files are not held whole either (kStreamedEntryThreshold,
// kSpilledEntryThreshold below).
//
// A volume set (a volume size given, and an archive that does not fit one
// file of that size): the same stream of bytes, the self-extractor's own
// included, cut at every multiple of the volume size into the program
// (volume 1) and the files beside it: for a program "setup.exe" of N
// volumes, setup.z02 ... setup.z<N-1> (two digits at least), and
// setup.zip last. The cuts fall anywhere, inside a record or an entry's
// data: the self-extractor reads the volumes as one stream. The central
// directory gives each local header's volume (0-based disk number) and its
// offset in that volume's file, as split ZIP archives do; the end records
// lie whole in the last volume.
//
// Every file is written under a temporary name beside the output and named
// only once all are complete; a build that fails leaves nothing behind.
#pragma once

#include "builder/entry_pool.h"
#include "builder/sfx_writer.h"
#include "builder/volume_set.h"
#include "builder/zip_from_files.h"

#include <cstdint>
#include <string>
#include <vector>

// The volume sizes `build --volume-size` takes: from 64 KiB (a volume 1
// must hold the program's head; the builder checks the real head too) to
// 4 GiB - 1 bytes, the largest file the program can be.
constexpr uint64_t kSmallestVolumeSize = 64 * 1024;
constexpr uint64_t kLargestVolumeSize = 0xFFFFFFFF;
// The record holds the number of volume files in 16 bits.
constexpr uint64_t kMostVolumes = 0xFFFF;

// Files larger than this, stored (--level 0) and not encrypted, are copied
// into the archive piece by piece from their files, never held whole; a
// piece is kStreamedPiece bytes.
constexpr uint64_t kStreamedEntryThreshold = 16ull << 20;
constexpr size_t kStreamedPiece = 1 << 20;
// Files larger than this, compressed and not encrypted, are compressed piece
// by piece (deflate with zlib, at the level clamped to 9; LZMA with its
// encoder as for smaller files) into an anonymous temporary file beside the
// output, then copied into the archive: memory holds the encoder's state and
// a piece. Smaller ones are compressed whole (deflate by libdeflate, whose
// higher levels compress better), within the memory of twice the file and
// the encoder.
constexpr uint64_t kSpilledEntryThreshold = 1ull << 30;

struct StreamedBuild {
  std::string output;   // the self-extractor's path
  EntryWork encoding;   // the method, deflate level and threads
  bool encrypt = false;  // every file encrypted with `password` (in the code page)
  std::string password;
  uint64_t volumeSize = 0;  // 0: one file, else the size of every volume but the last
};

// Checks the tree against the limits of the format before anything is read
// or compressed, then writes the self-extractor (and its further volumes);
// false with *error_ret.
bool WriteSelfExtractorFromTree(const std::vector<uint8_t>& stub, FileTree& tree, const SfxSettings& settings,
                                const StreamedBuild& build, std::string* error_ret);

// Writes a self-extractor of an archive taken from a file (build --zip) as
// WriteSelfExtractorFromTree does, into volumes when build.volumeSize says
// so: each entry's data is copied from the file in pieces (or from memory,
// where the builder re-encoded it), encrypted one entry at a time when
// `build.encrypt` says so, and released once written; the archive's comment
// is kept.
bool WriteSelfExtractorFromArchive(const std::vector<uint8_t>& stub, ZipArchive& archive, const SfxSettings& settings,
                                   const StreamedBuild& build, std::string* error_ret);

// The smallest size the tree's archive can have, as EntryRecordsBound and
// EndRecordBound count it: with each file's data as it is when it is stored
// (`stores`), else none, since deflating may shrink it to almost nothing;
// encryption's header counted. Above a limit, the archive cannot fit it
// however it compresses.
uint64_t SmallestRecordsBound(const FileTree& tree, bool stores, bool encrypt);
