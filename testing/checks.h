// Test support: the checks of the fuzz targets, kept apart from the libFuzzer
// entry points (fuzz/) so that the test suite replays the fuzz corpus through
// the same code. Each returns normally when its input behaves and aborts
// (with a message on standard error) when it finds a fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gridsift::testing_support {

// The line parser on arbitrary bytes: it either fills a record or throws one
// of the two conversion errors, and the in-buffer path, the fast reader and
// the check of lines without converting them (scan_lines, convert_lines)
// agree with it, on every kernel tier the CPU supports; the line, reduced as
// a line too long to hold whole is (pointfile/long_lines.h), reads the same;
// and its valid lines are written from their digits (format_lines) as from
// their converted points.
void check_line_parser(const std::uint8_t* data, std::size_t size);

// An in-memory file through the whole data path, once plainly and once with
// the thread count and block size its second byte picks: both give the same
// bytes or the same failure (line, reason, field and value); a successful run writes exactly the
// kept points, with their indices, in lines that parse again.
void check_whole_path(const std::uint8_t* data, std::size_t size);

// The line parser against reference conversions built on std::strtoll and
// std::strtod: the same record or the same error.
void check_against_reference(const std::uint8_t* data, std::size_t size);

}  // namespace gridsift::testing_support
