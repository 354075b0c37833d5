#include "cli/run.h"

#include <cerrno>
#include <fstream>
#include <ostream>

#include "cli/options.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "cli/reason.h"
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

// Reports a failed load. The output was created or truncated for this run and
// holds nothing, so it goes rather than pose as the thinned grid.
int report_load_failure(const LoadResult& loaded, const std::filesystem::path& output_path,
                        std::ostream& messages) {
  remove_output_file(output_path);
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

int run(const std::vector<std::string>& arguments, std::ostream& messages,
        std::ostream& diagnostics, bool show_progress) {
  Options options;
  const std::string option_error = parse_command_line(arguments, options);
  if (!option_error.empty()) {
    messages << option_error << '\n';
    return kExitBadArguments;
  }
  if (options.help || options.version) {
    messages << (options.help ? help_text() : version_text());
    return kExitSuccess;
  }
  const std::vector<std::string>& args = options.positionals;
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
  std::error_code input_error = input_path_error(input_path);
  std::ifstream input;
  if (!input_error) {
    errno = 0;
    // Binary mode: line ends are handled by the loader, the same on every
    // platform, and no byte can end the input early.
    input.open(input_path, std::ios::in | std::ios::binary);
    if (!input.is_open()) input_error = last_system_error();
  }
  if (!input.is_open()) {
    messages << kReadError;
    report_reason(diagnostics, input_text, input_error);
    return kExitReadError;
  }

  const std::string output_text =
      args.size() >= 3 ? args[2] : default_output_path(input_text, step_text);
  const std::filesystem::path output_path = path_from_argument(output_text);
  // Opening the output truncates it, and the input has not been read yet.
  if (names_same_file(input_path, output_path)) {
    messages << kOutputIsInput;
    return kExitWriteError;
  }
  errno = 0;
  std::ofstream output(output_path, std::ios::out | std::ios::trunc);
  if (!output.is_open()) {
    messages << kWriteError;
    report_reason(diagnostics, output_text, last_system_error());
    return kExitWriteError;
  }

  // Loading is what takes long on a large file; the meter's line is gone
  // before anything else reaches the terminal.
  LoadResult loaded;
  {
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(input_path, unknown);
    ProgressMeter progress(unknown ? 0 : size, show_progress ? &diagnostics : nullptr);
    MeteredInput metered(input.rdbuf(), progress);
    std::istream metered_input(&metered);
    loaded = load_point_file(metered_input);
  }
  if (loaded.error != LoadError::none) {
    input.close();
    output.close();
    return report_load_failure(loaded, output_path, messages);
  }

  // The points go through a large buffer that hands the file big blocks.
  bool written = false;
  std::error_code write_error;
  {
    OutputBuffer buffer(output.rdbuf(), kOutputBufferSize);
    std::ostream points(&buffer);
    errno = 0;
    thin_grid(loaded.table, find_row_width(loaded.table), step, points, options.real_format);
    written = static_cast<bool>(points.flush());
    if (!written) write_error = last_system_error();
  }

  loaded.table = PointTable{};
  input.close();
  errno = 0;
  output.close();
  if (written && output.fail()) write_error = last_system_error();
  if (!written || output.fail()) {
    remove_output_file(output_path);
    messages << kWriteError;
    report_reason(diagnostics, output_text, write_error);
    return kExitWriteError;
  }
  return kExitSuccess;
}

}  // namespace gridsift
