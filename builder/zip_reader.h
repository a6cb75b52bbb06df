// Taking an existing ZIP archive apart into entries, every entry's data
// kept as it is, where it is: each entry refers to its bytes in the source
// (ZipEntry::stored), which stays open as long as an entry refers to it.
// Refuses, with a message naming the reason, what the self-extractor could
// not extract.
#pragma once

#include "builder/zip_model.h"

#include <string>

// False with *error_ret set when the archive is malformed or holds an entry
// the self-extractor cannot extract.
bool ReadZip(const SharedBytes& source, ZipArchive* archive_ret, std::string* error_ret);
// The same for bytes in memory (a copy is kept for the entries to refer to).
bool ReadZip(const std::vector<uint8_t>& bytes, ZipArchive* archive_ret, std::string* error_ret);
// A volume set read as one stream (OpenVolumeSetBytes): `volumeStarts`
// gives where each volume file starts in it, disk 0 first, so that the
// records' disk numbers and offsets from their disk's start can be placed.
bool ReadZip(const SharedBytes& source, const std::vector<uint64_t>& volumeStarts, ZipArchive* archive_ret,
             std::string* error_ret);

// The size and CRC-32 of a stored, deflated or LZMA entry's data once
// decoded, counted piece by piece, nothing kept; false when the data is not
// a complete stream (an LZMA one with properties the stub takes).
bool DecodedSizeAndCrc(const ZipEntry& entry, uint64_t* size_ret, uint32_t* crc_ret);

// True when every entry that is not encrypted decodes to the size and CRC-32
// its directory entry records, as the self-extractor will check them;
// false with *error_ret naming the first damaged entry otherwise.
bool CheckEntryData(const ZipArchive& archive, std::string* error_ret);
