// A decoder of Deflate64 ("enhanced deflate", ZIP method 9), as 7-Zip and
// Windows' own ZIP folders write it, for the builder to re-encode such
// entries with plain deflate. Written for clarity after the manner of
// zlib's puff.c; speed is not its concern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Takes the decoded bytes in order, up to 64 KiB at a time; false stops
// the decoding.
using Inflate64Output = std::function<bool(const uint8_t* bytes, size_t count)>;

// Decodes the raw Deflate64 stream data[0, size) (untrusted), handing at
// most `limit` bytes to `take` through a 64 KiB window. False with
// *error_ret in words ("is cut short", "holds an invalid code", "decodes to
// more bytes than its directory entry says", "was stopped by its reader")
// when the stream is not a complete, valid one within the limit, or `take`
// refuses a piece.
bool Inflate64(const uint8_t* data, size_t size, uint64_t limit, const Inflate64Output& take, std::string* error_ret);

// The same, gathered into *out_ret.
bool Inflate64(const uint8_t* data, size_t size, uint64_t limit, std::vector<uint8_t>* out_ret, std::string* error_ret);
