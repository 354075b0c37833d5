// Test support: compressed data whose headers ask for far more memory than
// its text needs, as a hostile file's do, for the tests of the decoders'
// memory limit.
#pragma once

#include <cstdint>
#include <string>

namespace gridsift::testing_support {

// The CRC-32 that xz and gzip use.
std::uint32_t crc32(const std::string& bytes);

// `xz`, an xz stream whose first block header has no size fields and one
// LZMA2 filter (as gridsift and xz write it), with that header declaring
// a dictionary of 2^`dictionary_log` bytes (12 to 30) instead; its text
// decodes as before. Empty when `xz` is laid out otherwise.
std::string with_xz_dictionary(std::string xz, unsigned dictionary_log);

// `text` as one zstd frame of raw blocks, without a check, whose header
// declares a window of 2^`window_log` bytes (10 to 41) and no content size.
std::string zstd_frame_with_window(const std::string& text, unsigned window_log);

}  // namespace gridsift::testing_support
