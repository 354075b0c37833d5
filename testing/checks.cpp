#include "testing/checks.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse_words.h"
#include "compression/compression.h"
#include "pipeline/pipeline.h"
#include "pointfile/format.h"
#include "pointfile/input_block.h"
#include "pointfile/line_kernels.h"
#include "pointfile/line_reader.h"
#include "pointfile/long_lines.h"
#include "testing/in_memory.h"
#include "testing/padded.h"
#include "testing/reference_conversions.h"

namespace gridsift::testing_support {
namespace {

// What a check found beside what it expected, and on which tier, for its
// failure's detail.
std::string found_and_expected(const std::string& found, const std::string& expected,
                               KernelTier tier) {
  std::string detail = found;
  detail += "\n";
  detail += expected;
  detail += " (tier ";
  detail += kernel_tier_name(tier);
  detail += ")";
  return detail;
}

// Equal to the bit, so that -0 and 0 differ, as the bytes a line is written as do.
bool same_bits(const GridPoint& a, const GridPoint& b) {
  const auto bits = [](double value) {
    std::uint64_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    return word;
  };
  return a.column == b.column && a.row == b.row && bits(a.third_value) == bits(b.third_value) &&
         bits(a.fourth_value) == bits(b.fourth_value);
}

// A line failure, or its absence, as one text for comparisons.
std::string failure_text(const LineFailure& failure) {
  return (failure.failed ? " failed " : " read ") +
         std::to_string(static_cast<int>(failure.error.code)) + " " +
         std::to_string(static_cast<int>(failure.error.field)) + " " +
         std::to_string(failure.value_length) + " " + failure.value_text + "\n";
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Parses the raw text through every entry point, which must agree, on the
// kernel tier in use; returns the outcome text of parse_point_line on it.
std::string parse_all_ways_on_one_tier(const std::string& raw) {
  reference::ParserOutcomes outcomes = reference::parse_every_way(raw);
  const std::string tier = std::string(" (tier ") + kernel_tier_name(active_kernel_tier()) + ")";
  if (outcomes.in_buffer != outcomes.direct) {
    fail("the two parser entries disagree", outcomes.direct + "\n" + outcomes.in_buffer);
  }
  if (outcomes.fast != reference::kLeftToGeneralPath && outcomes.fast != outcomes.direct) {
    fail("fast path and parser disagree", outcomes.fast + "\n" + outcomes.direct + tier);
  }
  if (!outcomes.scan_disagrees.empty()) {
    fail("checking and counting lines disagrees with the parser",
         outcomes.scan_disagrees + "\n" + outcomes.direct + tier);
  }
  if (outcomes.in_blocks != outcomes.fast) {
    fail("the fast path reads lines differently in blocks",
         outcomes.in_blocks + "\n" + outcomes.fast + tier);
  }
  return std::move(outcomes.direct);
}

// parse_all_ways_on_one_tier on every kernel tier the CPU supports.
std::string parse_all_ways(const std::string& raw) {
  const KernelTier active = active_kernel_tier();
  std::string outcome;
  for (const KernelTier tier : kAllKernelTiers) {
    if (select_kernel_tier(tier)) outcome = parse_all_ways_on_one_tier(raw);
  }
  select_kernel_tier(active);
  return outcome;
}

// What the readers make of a line: its point's bits, or its error as the
// user sees it.
std::string reading_of(std::string_view line, const ReducedValueLengths* lengths = nullptr,
                       LineGrammar grammar = LineGrammar::loose) {
  GridPoint point{};
  const char* const end = line.data() + line.size();
  const ParseError error = grammar == LineGrammar::strict ? parse_strict_line(line, end, point)
                           : grammar == LineGrammar::plain
                               ? parse_plain_line(line, end, point)
                               : parse_point_line_in_buffer(line, end, point);
  if (error.code == ParseErrorCode::none) {
    char bits[sizeof point];
    std::memcpy(bits, &point, sizeof point);
    return "point " + std::string(bits, sizeof bits);
  }
  LineFailure failure = line_failure(line, error);
  if (lengths) failure.value_length = value_length_in_line(error, *lengths);
  return "error" + failure_text(failure);
}

// The line up to its first LF, reduced as a line too long to hold whole is,
// reads as the line itself, in every grammar.
void check_reduced_line(const std::string& raw, LineGrammar grammar) {
  const std::string_view line = std::string_view(raw).substr(0, raw.find('\n'));
  LineReducer reducer(grammar);
  for (std::size_t at = 0; at < line.size(); at += 3) {
    reducer.feed(line.data() + at, std::min<std::size_t>(3, line.size() - at));
  }
  const std::string& reduced = reducer.finish();
  if (reduced.size() > kMaxReducedLine) fail("a reduced line is too long", reduced);
  const std::string_view whole =
      !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
  // The readers get it with a line end after it, a CR before which is dropped.
  const std::string_view handed = !reduced.empty() && reduced.back() == '\r'
                                      ? std::string_view(reduced).substr(0, reduced.size() - 1)
                                      : std::string_view(reduced);
  if (reading_of(handed, &reducer.value_lengths(), grammar) !=
      reading_of(whole, nullptr, grammar)) {
    fail("a reduced line reads differently", std::string(line) + "\n" + reduced);
  }
}

// What `grammar` makes of a text as one block, on the kernel tier in use:
// the verdict and the points of parse_lines, which must be those of
// scan_lines and convert_lines.
std::string reading_on_one_tier(const std::string& text, LineGrammar grammar) {
  InputBlockBuffer buffer = padded_copy(text);
  std::vector<GridPoint> points(max_points_in_block(text.size()));
  const ParsedLines parsed = parse_lines(buffer.block(text.size()), true, points.data(), grammar);
  std::string reading = std::to_string(parsed.count) + failure_text(parsed.failure);
  reading.append(reinterpret_cast<const char*>(points.data()), parsed.count * sizeof(GridPoint));

  InputBlockBuffer scanned_buffer = padded_copy(text);
  std::vector<std::uint32_t> first_column_lines(max_points_in_block(text.size()));
  const LineScan scan =
      scan_lines(scanned_buffer.block(text.size()), true, first_column_lines.data(), grammar);
  std::vector<std::uint32_t> all(scan.lines);
  for (std::uint32_t i = 0; i < scan.lines; ++i) all[i] = i;
  std::vector<GridPoint> converted(scan.lines);
  convert_lines(scanned_buffer.block(text.size()), true, all.data(), all.size(), converted.data(),
                grammar);
  std::string scanned = std::to_string(scan.lines) + failure_text(scan.failure);
  scanned.append(reinterpret_cast<const char*>(converted.data()),
                 converted.size() * sizeof(GridPoint));
  if (scanned != reading) fail("scanning and converting disagrees with parsing", text);
  return reading;
}

// The verdict and points of `grammar` on every tier the CPU supports, which
// must agree.
void check_tiers(const std::string& raw, LineGrammar grammar) {
  const KernelTier active = active_kernel_tier();
  std::string first;
  bool have_first = false;
  for (const KernelTier tier : kAllKernelTiers) {
    if (!select_kernel_tier(tier)) continue;
    const std::string reading = reading_on_one_tier(raw, grammar);
    if (have_first && reading != first) {
      fail(grammar == LineGrammar::strict ? "the strict grammar's verdict differs between tiers"
                                          : "the plain grammar's verdict differs between tiers",
           raw + "\n(tier " + kernel_tier_name(tier) + ")");
    }
    first = reading;
    have_first = true;
  }
  select_kernel_tier(active);
}

// The strict grammar's verdict and points on every tier the CPU supports,
// which must agree; a line it takes, without commas, reads as the same point
// in the loose grammar where that takes it too (it does not take white space
// before a separator: "0 ; 0 ; 1 ; 2").
void check_strict(const std::string& raw) {
  check_tiers(raw, LineGrammar::strict);
  const std::string_view line = std::string_view(raw).substr(0, raw.find('\n'));
  if (line.find(',') != std::string_view::npos || line.find('\r') != std::string_view::npos) {
    return;
  }
  GridPoint strict{};
  GridPoint loose{};
  const ParseError strict_error = parse_strict_line(line, line.data() + line.size(), strict);
  if (strict_error.code != ParseErrorCode::none) return;
  const ParseError loose_error = parse_point_line_in_buffer(line, line.data() + line.size(), loose);
  if (loose_error.code == ParseErrorCode::none && !same_bits(strict, loose)) {
    fail("a line the strict grammar takes reads otherwise in the loose one", std::string(line));
  }
}

// The plain grammar's outcome of one line, as reference_plain_line writes it.
std::string plain_outcome(std::string_view line) {
  GridPoint point{};
  const ParseError error = parse_plain_line(line, line.data() + line.size(), point);
  if (error.code == ParseErrorCode::glued_text) {
    return "glued " + std::to_string(static_cast<int>(error.field)) + " " +
           std::to_string(error.value_begin) + " " + std::to_string(error.value_end);
  }
  return reference::outcome([&] {
    if (error.code != ParseErrorCode::none) throw_parse_error(error);
    return point;
  });
}

// The plain grammar, the default reading: on the line alone as the
// reference reads it; a line the fast reader takes it takes as the same
// point; on every tier, the line read in a block amid common lines (before
// it the fast reader's, after it the general reader's) gets the verdict it
// gets alone, and quotes its own text.
void check_plain(const std::string& raw, const std::string& fast) {
  check_tiers(raw, LineGrammar::plain);
  if (raw.find('\n') != std::string::npos) return;
  const std::string alone = plain_outcome(raw);
  const std::string expected = reference::reference_plain_line(raw);
  if (alone != expected) {
    fail("the plain grammar and its reference disagree", alone + "\n" + expected);
  }
  if (fast != reference::kLeftToGeneralPath && fast != alone) {
    fail("the fast reader takes a line the plain grammar reads otherwise", fast + "\n" + alone);
  }
  // A CR before the LF is no part of the line in a block.
  const std::string_view held = !raw.empty() && raw.back() == '\r'
                                    ? std::string_view(raw).substr(0, raw.size() - 1)
                                    : std::string_view(raw);
  const std::string verdict = plain_outcome(held);
  const std::string first = "0 0 1.5 2.5\n";
  const std::string text = first + raw + "\n1 0 1.5 2.5\n";
  const KernelTier active = active_kernel_tier();
  for (const KernelTier tier : kAllKernelTiers) {
    if (!select_kernel_tier(tier)) continue;
    InputBlockBuffer buffer = padded_copy(text);
    std::vector<GridPoint> points(max_points_in_block(text.size()));
    const ParsedLines parsed =
        parse_lines(buffer.block(text.size()), true, points.data(), LineGrammar::plain);
    const ParseError& error = parsed.failure.error;
    std::string in_block;
    if (parsed.count >= 2) {
      in_block = reference::outcome([&] { return points[1]; });
    } else if (parsed.count == 1 && error.code == ParseErrorCode::glued_text) {
      in_block = "glued " + std::to_string(static_cast<int>(error.field)) + " " +
                 std::to_string(error.value_begin) + " " + std::to_string(error.value_end);
      if (raw.compare(error.value_begin, parsed.failure.value_text.size(),
                      parsed.failure.value_text) != 0) {
        in_block += " quoting another text";
      }
    } else if (parsed.count == 1) {
      in_block =
          std::string(is_invalid_argument(error.code) ? "invalid_argument: " : "out_of_range: ") +
          std::string(documented_text(error));
    }
    if (in_block != verdict) {
      fail("a line in a block reads otherwise in the plain grammar",
           found_and_expected(in_block, verdict, tier));
    }
  }
  select_kernel_tier(active);
}

// The valid lines of `raw`, as one block, written by format_lines on every
// kernel tier as format_point writes their converted points, the rounding
// tally too.
void check_formatted_lines(const std::string& raw) {
  InputBlockBuffer buffer = padded_copy(raw);
  const PaddedBlock block = buffer.block(raw.size());
  std::vector<std::uint32_t> first_column_lines(max_points_in_block(raw.size()));
  const LineScan scan = scan_lines(block, true, first_column_lines.data());
  std::vector<std::uint32_t> lines(scan.lines);
  for (std::uint32_t i = 0; i < lines.size(); ++i) lines[i] = i;
  std::vector<GridPoint> points(lines.size());
  convert_lines(block, true, lines.data(), lines.size(), points.data());
  std::string expected;
  RoundingTally expected_tally;
  for (const GridPoint& point : points) {
    char text[kMaxPointText];
    expected.append(text, format_point(text, point, expected_tally));
  }
  const KernelTier active = active_kernel_tier();
  for (const KernelTier tier : kAllKernelTiers) {
    if (!select_kernel_tier(tier)) continue;
    std::vector<char> text(lines.size() * kMaxPointText);
    ListedLines at;
    RoundingTally tally;
    const std::string written(text.data(), format_lines(block, true, at, lines.data(), lines.size(),
                                                        text.data(), &tally));
    if (written != expected || tally.values != expected_tally.values ||
        tally.largest_change != expected_tally.largest_change) {
      fail("the kept lines are written otherwise from their digits",
           found_and_expected(written, expected, tier));
    }
  }
  select_kernel_tier(active);
}

// Every point of a text that parses, as one block.
std::vector<GridPoint> parse_all_lines(std::string text, LineGrammar grammar = LineGrammar::loose) {
  if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0)
    text.erase(0, kByteOrderMark.size());
  InputBlockBuffer buffer = padded_copy(text);
  std::vector<GridPoint> points(max_points_in_block(text.size()));
  const ParsedLines parsed = parse_lines(buffer.block(text.size()), true, points.data(), grammar);
  if (parsed.failure.failed) {
    fail("a text that thinned does not parse", std::string(documented_text(parsed.failure.error)));
  }
  points.resize(parsed.count);
  return points;
}

}  // namespace

void check_line_parser(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string result = parse_all_ways(raw);
  check_reduced_line(raw, LineGrammar::loose);
  check_reduced_line(raw, LineGrammar::plain);
  check_reduced_line(raw, LineGrammar::strict);
  check_strict(raw);
  check_plain(raw, reference::parse_every_way(raw).fast);
  check_formatted_lines(raw);
  // outcome() turns only the two conversion errors into text; anything else
  // would have escaped as an exception and ended the run.
  if (result.rfind("ok ", 0) != 0 && result.rfind("invalid_argument: ", 0) != 0 &&
      result.rfind("out_of_range: ", 0) != 0) {
    fail("unexpected outcome", result);
  }
}

void check_whole_path(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  // The first byte picks the step, the second the threads and block size
  // of a second run that must give the same result; the rest is the file.
  const std::int32_t step = 2 + data[0] % 7;
  // Starting threads costs more than a small input's whole run, so only a
  // quarter of the runs use them.
  const unsigned threads = (data[1] & 0x60) == 0x60 ? 1 + data[1] % 4 : 1;
  const std::size_t block_size = 1 + data[1] / 4 % 64;
  const bool positional = (data[1] & 0x80) != 0;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  // A third of the runs read strictly, a third leniently, a third in the
  // default plain grammar.
  const int reading = data[0] / 7 % 3;
  const bool strict = reading == 1;
  const bool lenient = reading == 0;
  const LineGrammar grammar = strict    ? LineGrammar::strict
                              : lenient ? LineGrammar::loose
                                        : LineGrammar::plain;
  const auto thin = [&](unsigned run_threads, std::size_t run_block_size, bool run_positional) {
    ThinSettings settings;
    settings.row_step = static_cast<std::uint64_t>(step);
    settings.column_step = static_cast<std::uint64_t>(step);
    settings.threads = run_threads;
    settings.block_size = run_block_size;
    settings.strict = strict;
    settings.lenient = lenient;
    return testing_support::thin_in_memory(text, settings, run_positional, 5);
  };
  const testing_support::Thinned plain = thin(1, std::size_t{1} << 19, false);
  const testing_support::Thinned cut = thin(threads, block_size, positional);
  // A failed run may have written a prefix of its text, which the caller
  // discards: only a completed run's text must agree.
  const bool done = plain.result.outcome == ThinOutcome::done;
  if (cut.result.outcome != plain.result.outcome || cut.result.line != plain.result.line ||
      std::string(documented_text(cut.result.failure.error)) !=
          std::string(documented_text(plain.result.failure.error)) ||
      cut.result.failure.error.field != plain.result.failure.error.field ||
      cut.result.failure.value_text != plain.result.failure.value_text ||
      cut.result.failure.value_length != plain.result.failure.value_length ||
      parse_error_words(cut.result.failure) != parse_error_words(plain.result.failure) ||
      (done && cut.text != plain.text)) {
    fail("block size or thread count changed the result",
         std::to_string(threads) + " threads, blocks of " + std::to_string(block_size) + "\n" +
             plain.text + "\n" + cut.text);
  }
  if (plain.result.outcome != ThinOutcome::done) {
    if (plain.result.outcome != ThinOutcome::malformed_line)
      fail("an in-memory file failed to read", "");
    const std::string reason(documented_text(plain.result.failure.error));
    if (plain.result.line == 0 || reason.empty()) {
      fail("a malformed line without its number or reason", reason);
    }
    return;
  }

  // The kept points, counted and checked against the rule over all points.
  const std::vector<GridPoint> points = parse_all_lines(text, grammar);
  std::uint64_t width = points.size();
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].column == points[0].column) {
      width = i;
      break;
    }
  }
  const std::vector<GridPoint> kept = parse_all_lines(plain.text);
  std::uint64_t k = 0;
  for (std::uint64_t r = 0; width > 0 && r < points.size() / width; r += step) {
    for (std::uint64_t c = 0; c < width; c += step, ++k) {
      const GridPoint& original = points[r * width + c];
      if (k >= kept.size() || original.column != kept[k].column || original.row != kept[k].row) {
        fail("a kept point is missing or changed its indices", std::to_string(k));
      }
    }
  }
  if (k != kept.size()) fail("more points written than kept", std::to_string(kept.size()));
}

void check_against_reference(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string expected = reference::outcome([&] { return reference::reference_line(raw); });
  const std::string actual = parse_all_ways(raw);
  if (actual != expected) fail("parser and reference disagree", actual + "\n" + expected);
}

namespace {

// How a DecodedInput read of some bytes ended.
struct Decoded {
  std::string text;
  enum Kind : std::uint8_t { whole, too_large, failed } kind = whole;
  std::uint64_t needed = 0;
};

Decoded decode_within(const std::string& bytes, std::uint64_t limit, unsigned threads,
                      bool positional, std::size_t piece) {
  MemorySource raw(bytes, positional, piece);
  DecodedInput input(raw, threads, limit);
  Decoded decoded;
  if (!input.open()) {
    decoded.kind = Decoded::failed;
    return decoded;
  }
  std::string buffer(std::size_t{1} << 14, '\0');
  // Plain text from a file keeps its offsets, as the data path reads it.
  std::uint64_t size = 0;
  const bool at_offsets = input.size(size);
  for (;;) {
    const std::ptrdiff_t got =
        at_offsets ? input.read_at(buffer.data(), buffer.size(), decoded.text.size())
                   : input.read(buffer.data(), buffer.size());
    if (got == 0) return decoded;
    if (got < 0) {
      decoded.needed = input.memory_needed();
      decoded.kind = decoded.needed > 0 ? Decoded::too_large : Decoded::failed;
      if (decoded.needed > 0 && !input.failure().empty()) {
        fail("a refusal for memory with a failure of the data", input.failure());
      }
      return decoded;
    }
    decoded.text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

void check_decoding(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::uint64_t limit = std::uint64_t{1} << (20 + data[0] % 5);
  const unsigned threads = 1 + data[1] % 4;
  const bool positional = (data[1] & 0x80) != 0;
  const std::size_t piece = 1 + data[1] / 4 % 32 * 97;
  const std::string bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Decoded plain = decode_within(bytes, limit, 1, false, std::size_t{1} << 16);
  const Decoded other = decode_within(bytes, limit, threads, positional, piece);
  const std::string how = std::to_string(threads) + " threads, " +
                          (positional ? "a file" : "a stream") + " read " + std::to_string(piece) +
                          " bytes at a time, a limit of " + std::to_string(limit);
  if (plain.kind != other.kind || plain.needed != other.needed) {
    fail("threads or reads changed how decoding ended",
         how + ": " + std::to_string(plain.kind) + " " + std::to_string(plain.needed) + " and " +
             std::to_string(other.kind) + " " + std::to_string(other.needed));
  }
  if (plain.kind == Decoded::too_large && plain.needed <= limit) {
    fail("a need within the limit refused", how + ": " + std::to_string(plain.needed));
  }
  const std::size_t common = std::min(plain.text.size(), other.text.size());
  if (plain.text.compare(0, common, other.text, 0, common) != 0 ||
      (plain.kind == Decoded::whole && plain.text != other.text)) {
    fail("threads or reads changed the text", how);
  }
}

}  // namespace gridsift::testing_support
