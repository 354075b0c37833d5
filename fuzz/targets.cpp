#include "fuzz/targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pointfile/convert.h"
#include "pointfile/pointfile.h"
#include "tests/reference_conversions.h"
#include "thinning/thinning.h"

namespace gridsift::fuzz {
namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::abort();
}

// Parses the raw text through every entry point, which must agree; returns
// the outcome text of parse_point_line on its normalised form.
std::string parse_all_ways(const std::string& raw) {
  const std::string line = normalize_decimal_commas(raw);
  if (line.find(',') != std::string::npos) fail("a comma survived normalisation", line);
  reference::ParserOutcomes outcomes = reference::parse_every_way(raw);
  if (outcomes.in_buffer != outcomes.direct) {
    fail("the two parser entries disagree", outcomes.direct + "\n" + outcomes.in_buffer);
  }
  if (outcomes.fast != reference::kLeftToGeneralPath && outcomes.fast != outcomes.direct) {
    fail("fast path and parser disagree", outcomes.fast + "\n" + outcomes.direct);
  }
  if (outcomes.in_blocks != outcomes.fast) {
    fail("the fast path reads lines differently in blocks",
         outcomes.in_blocks + "\n" + outcomes.fast);
  }
  return std::move(outcomes.direct);
}

}  // namespace

void check_line_parser(const std::uint8_t* data, std::size_t size) {
  const std::string result = parse_all_ways(std::string(reinterpret_cast<const char*>(data), size));
  // outcome() turns only the two conversion errors into text; anything else
  // would have escaped as an exception and ended the run.
  if (result.rfind("ok ", 0) != 0 && result.rfind("invalid_argument: ", 0) != 0 &&
      result.rfind("out_of_range: ", 0) != 0) {
    fail("unexpected outcome", result);
  }
}

void check_whole_path(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  // The first byte picks the step; the rest is the file.
  const std::int32_t step = 2 + data[0] % 7;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const LoadResult loaded = load_point_file(in);
  if (loaded.error != LoadError::none) {
    if (loaded.table.points != nullptr) fail("a failed load kept its table", "");
    if (loaded.error == LoadError::malformed_line && (loaded.line == 0 || loaded.reason.empty())) {
      fail("a malformed line without its number or reason", loaded.reason);
    }
    return;
  }
  const PointTable& table = loaded.table;
  const std::uint32_t width = find_row_width(table);
  if (width > table.count || (table.count > 0 && width == 0)) fail("row width out of range", "");
  std::ostringstream out;
  thin_grid(table, width, step, out);
  const std::string written = out.str();

  std::uint64_t expected = 0;
  if (width > 0) {
    const std::uint64_t rows = table.count / width;
    expected = ((rows + step - 1) / step) * ((width + step - 1) / step);
  }
  std::istringstream again(written);
  const LoadResult reloaded = load_point_file(again);
  if (reloaded.error != LoadError::none) fail("the output does not load again", written);
  if (reloaded.table.count != expected) {
    fail("wrong number of kept points",
         std::to_string(reloaded.table.count) + " instead of " + std::to_string(expected));
  }
  // The kept points keep their indices; their values are rounded to six
  // significant digits, so only the integers are compared exactly.
  std::uint64_t k = 0;
  for (std::uint64_t r = 0; width > 0 && r < table.count / width; r += step) {
    for (std::uint64_t c = 0; c < width; c += step, ++k) {
      const GridPoint& original = table.points[r * width + c];
      const GridPoint& copy = reloaded.table.points[k];
      if (original.column != copy.column || original.row != copy.row) {
        fail("a kept point changed its indices", std::to_string(k));
      }
    }
  }
}

void check_against_reference(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string expected = reference::outcome([&] { return reference::reference_line(raw); });
  const std::string actual = parse_all_ways(raw);
  if (actual != expected) fail("parser and reference disagree", actual + "\n" + expected);
}

}  // namespace gridsift::fuzz
