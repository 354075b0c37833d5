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

// Arbitrary bytes, compressed or not, read through DecodedInput within a
// memory limit of 1 to 16 MiB that the first byte picks: once on one thread
// from a stream, once as the second byte says (threads, a file or a stream,
// the bytes a read gives). Both end alike, with the same text, or the same
// need when the data needs more than the limit (a need that must be beyond
// it), or a failure, the text read before it a prefix of the other's. The
// fuzz target runs with a cap on any one allocation far below the data's
// declared needs, so that memory taken beyond the limit is a finding.
void check_decoding(const std::uint8_t* data, std::size_t size);

}  // namespace gridsift::testing_support
