#include "cli/run.h"

#include <fstream>
#include <ostream>
#include <system_error>

#include "cli/output_file.h"
#include "cli/platform.h"
#include "pointfile/output_buffer.h"
#include "pointfile/pointfile.h"
#include "thinning/thinning.h"

namespace gridsift {
namespace {

constexpr std::size_t kOutputBufferSize = std::size_t{1} << 18;

constexpr const char kUsage[] = "Usage: gridsift input.gcp step [output.gcp]\n";
constexpr const char kReadError[] = "ERROR: error reading input gcp file\n";
constexpr const char kWriteError[] = "ERROR: error writing output gcp file\n";
constexpr const char kOutputIsInput[] = "ERROR: output gcp file is the input gcp file\n";
constexpr const char kTooLarge[] = "ERROR: input gcp file is too large\n";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reports a failed load. Nothing was written: an existing output stays as it was.
int report_load_failure(const LoadResult& loaded, std::ostream& messages) {
  switch (loaded.error) {
    case LoadError::malformed_line:
      messages << "ERROR: error parsing input gcp file at line " << loaded.line << ": "
               << loaded.reason << '\n';
      return kExitMalformedLine;
    case LoadError::too_large:
      messages << kTooLarge;
      return kExitTooLarge;
    case LoadError::unreadable:
    case LoadError::none:
      break;
  }
  messages << kReadError;
  return kExitReadError;
}

}  // namespace

std::string default_output_path(const std::string& input_text, const std::string& step_text) {
  return input_text + "_" + step_text;
}

std::int32_t convert_step(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  constexpr std::int64_t kLimit = 2147483648;  // magnitude of INT32_MIN
  std::int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) magnitude = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-magnitude);
  return static_cast<std::int32_t>(magnitude == kLimit ? kLimit - 1 : magnitude);
}

int run(const std::vector<std::string>& args, std::ostream& messages) {
  if (args.size() < 2) {
    messages << kUsage;
    return kExitBadArguments;
  }
  const std::string& input_text = args[0];
  const std::string& step_text = args[1];
  const std::int32_t step = convert_step(step_text);
  if (step <= 1) {
    messages << "ERROR: wrong step " << step_text << ", must be greater than 1\n";
    return kExitBadArguments;
  }

  const std::filesystem::path input_path = path_from_argument(input_text);
  // Binary mode: line ends are handled by the loader, the same on every
  // platform, and no byte can end the input early.
  std::ifstream input(input_path, std::ios::in | std::ios::binary);
  if (!input.is_open()) {
    messages << kReadError;
    return kExitReadError;
  }

  const std::filesystem::path output_path =
      path_from_argument(args.size() >= 3 ? args[2] : default_output_path(input_text, step_text));
  // Checked before the output is prepared: a device written directly, or an
  // output written in place, would be the input.
  if (names_same_file(input_path, output_path)) {
    messages << kOutputIsInput;
    return kExitWriteError;
  }
  // Until commit() the points go to a temporary file (see output_file.h), so
  // every failure below leaves an existing output as it was.
  OutputFile output;
  std::error_code why;
  if (!output.open(output_path, why)) {
    messages << kWriteError;
    return kExitWriteError;
  }

  LoadResult loaded = load_point_file(input);
  if (loaded.error != LoadError::none) {
    input.close();
    output.discard();
    return report_load_failure(loaded, messages);
  }

  // The points go through a large buffer that hands the file big blocks.
  bool written = false;
  {
    OutputFileSink sink(output);
    OutputBuffer buffer(&sink, kOutputBufferSize);
    std::ostream points(&buffer);
    thin_grid(loaded.table, find_row_width(loaded.table), step, points);
    written = static_cast<bool>(points.flush());
  }

  loaded.table = PointTable{};
  input.close();
  if (!written || !output.commit(why)) {
    output.discard();
    messages << kWriteError;
    return kExitWriteError;
  }
  return kExitSuccess;
}

}  // namespace gridsift
