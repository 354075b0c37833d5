#include "cli/request.h"

#include <algorithm>

#include "cli/many_grids.h"
#include "pointfile/characters.h"

namespace gridsift {
namespace {

constexpr const char kUsage[] = "Usage: gridsift input.gcp step [output.gcp]";
constexpr const char kCheckTakesInputOnly[] =
    "ERROR: --check takes the input file only, no step or output";

// The settings every run takes from the options alone.
ThinSettings settings_of(const Options& options) {
  ThinSettings settings;
  // --header and --skip-lines exclude each other.
  settings.skip_lines = options.skip_lines + options.header_lines;
  settings.verbatim = options.verbatim;
  settings.rows = options.rows;
  settings.columns = options.columns;
  settings.form = options.form;
  // The csv and geojson forms have a header of their own.
  settings.copy_skipped = options.header_lines > 0 && options.form != PointForm::csv &&
                          options.form != PointForm::geojson;
  settings.threads = options.threads;
  settings.real_format = options.real_format;
  settings.keep_edges = options.keep_edges;
  settings.check_only = options.check;
  return settings;
}

// The positionals of a check or a thinning into `request`; the message when
// they make none.
std::string take_positionals(const Options& options, Request& request) {
  const std::vector<std::string>& args = options.positionals;
  if (options.check) {
    if (args.empty()) return kUsage;
    if (args.size() > 1) return kCheckTakesInputOnly;
    request.mode = Request::Mode::check;
    request.input = args[0];
    return std::string();
  }
  if (args.size() < 2 || (args[0] == kStandardStream && args.size() < 3)) return kUsage;
  const std::int32_t step = convert_step(args[1]);
  if (step <= 1) return "ERROR: wrong step " + args[1] + ", must be greater than 1";
  request.mode = Request::Mode::thin;
  request.input = args[0];
  request.step = args[1];
  request.output = args.size() >= 3 ? args[2]
                                    : default_output_path(args[0], args[1]) +
                                          std::string(form_extension(options.form));
  const auto positive_step = static_cast<std::uint64_t>(step);
  request.settings.row_step = options.row_step != 0 ? options.row_step : positive_step;
  request.settings.column_step = options.column_step != 0 ? options.column_step : positive_step;
  return std::string();
}

// The grids of the many-grids form into `request`; the message when they
// make none.
std::string take_grids(const Options& options, Request& request) {
  const std::vector<std::string>& grids = options.positionals;
  if (grids.empty()) return "Usage: " + std::string(kManyGridsUsage);
  if (std::find(grids.begin(), grids.end(), kStandardStream) != grids.end()) {
    return "ERROR: --step reads named files, not - (standard input)";
  }
  request.step = options.step;
  // As the default output name of one grid: the step, and the form's extension.
  request.suffix = options.suffix_given
                       ? options.suffix
                       : "_" + options.step + std::string(form_extension(options.form));
  request.output_dir = options.output_dir;
  const auto step = static_cast<std::uint64_t>(convert_step(options.step));
  request.settings.row_step = options.row_step != 0 ? options.row_step : step;
  request.settings.column_step = options.column_step != 0 ? options.column_step : step;
  if (grids.size() == 1 && options.output_dir.empty()) {
    request.mode = Request::Mode::thin;
    request.input = grids[0];
    request.output = grid_output_path(grids[0], std::string(), request.suffix);
    return std::string();
  }
  request.mode = Request::Mode::grids;
  request.grids = grids;
  return std::string();
}

}  // namespace

std::string settle_compression(Request& request) {
  const Compression compression =
      request.compress_asked != Compression::none ? request.compress_asked
      : request.writes_standard_output()          ? Compression::none
                                                  : compression_of_name(request.output);
  if (compression == Compression::bzip2) {
    return "ERROR: cannot write bzip2 output: name it .gz, .zst or .xz, or write it plain";
  }
  if (!can_write(compression)) {
    return "ERROR: this build of gridsift cannot write " + std::string(name_of(compression)) +
           " output";
  }
  const LevelRange range = levels_of(compression);
  request.compression = compression;
  request.compression_level = range.standard;
  if (request.level_asked < 0) return std::string();
  if (compression == Compression::none) {
    return "ERROR: --compress-level needs a compressed output (.gz, .zst, .xz or --compress)";
  }
  if (request.level_asked < range.lowest || request.level_asked > range.highest) {
    return "ERROR: wrong value " + std::to_string(request.level_asked) +
           " for --compress-level, must be " + std::to_string(range.lowest) + " to " +
           std::to_string(range.highest) + " for " + std::string(name_of(compression));
  }
  request.compression_level = request.level_asked;
  return std::string();
}

ParsedRequest parse_request(const std::vector<std::string>& arguments) {
  ParsedRequest parsed;
  Options options;
  parsed.error = parse_command_line(arguments, options);
  parsed.messages_on_standard_error = options.step.empty() && options.positionals.size() >= 3 &&
                                      options.positionals[2] == kStandardStream;
  if (!parsed.error.empty()) return parsed;
  Request& request = parsed.request;
  if (options.help || options.version) {
    request.mode = options.help ? Request::Mode::help : Request::Mode::version;
    return parsed;
  }
  request.settings = settings_of(options);
  request.stats = options.stats;
  request.sync = options.sync;
  if (!options.rows_text.empty() || !options.columns_text.empty()) {
    request.window = "--rows " + (options.rows_text.empty() ? ":" : options.rows_text) +
                     " --columns " + (options.columns_text.empty() ? ":" : options.columns_text);
  }
  request.format = options.verbatim ? "verbatim" : std::string(form_name(options.form));
  if (!request.settings.copy_skipped) request.header_left_out = options.header_lines;
  if (!options.step.empty()) {
    parsed.error = take_grids(options, request);
  } else if (!options.output_dir.empty() || options.suffix_given) {
    parsed.error = "ERROR: --output-dir, -o and --suffix need --step N";
  } else {
    parsed.error = take_positionals(options, request);
  }
  request.compress_asked = options.compress;
  request.level_asked = options.compress_level;
  // The many-grids form settles each grid's as it runs it.
  if (parsed.error.empty() && request.mode == Request::Mode::thin) {
    parsed.error = settle_compression(request);
  }
  return parsed;
}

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

}  // namespace gridsift
