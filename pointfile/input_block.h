// The input blocks and their buffer contract.
//
// The data path hands the line readers blocks of whole lines held in memory.
// The buffer that holds a block's `size` bytes of data always has kBlockSlack
// more bytes after them:
//
//   data[0, size)                  whole lines; each ends with LF, except a
//                                  last line where the block ends the input
//   data[size]                     the sentinel, written by the line readers:
//                                  an LF where the block ends the input (its
//                                  last line then ends like any other), else
//                                  kSentinelInside, a byte that ends every
//                                  number but no line
//   data[size + 1, size + slack)   loaded, never interpreted: the readers
//                                  load 8-byte words and 64-byte windows
//                                  that may reach past the last line's end
//
// The static_asserts that tie kBlockSlack to the widest load stand where those
// loads are written (pointfile/cpu_kernels.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace gridsift {

// Bytes after a block's data that the buffer must hold: the sentinel, and
// room for a 64-byte window loaded from the start of the last line.
inline constexpr std::size_t kBlockSlack = 64;

// The sentinel inside the input: no digit, sign, point, exponent or line end.
inline constexpr char kSentinelInside = '\0';

// The UTF-8 byte-order mark, skipped where it opens the input.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The most points the line readers can write for `size` bytes of data: a
// line that parses has at least 7 characters ("0 0 0 0") and its line end,
// and a line that fails may have written some fields of one more point.
constexpr std::size_t max_points_in_block(std::size_t size) {
  return size / 8 + 2;
}

}  // namespace gridsift
