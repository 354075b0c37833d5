#include "cli/request.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/many_grids.h"
#include "pointfile/characters.h"
#include "system/system.h"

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
  // The csv, geojson, aux and qgis-points forms have a header of their own.
  settings.copy_skipped = options.header_lines > 0 &&
                          (options.form == PointForm::gcp || options.form == PointForm::gdal);
  settings.threads = options.threads;
  settings.real_format = options.real_format;
  settings.keep_edges = options.keep_edges;
  settings.check_only = options.check;
  settings.strict = options.strict;
  settings.z_field = options.z_field;
  settings.id_field = options.id_field;
  settings.frame.z = options.z_field != 0 && !options.verbatim;
  // A check fails on a line that only --lenient reads, --lenient given or not.
  settings.lenient = options.lenient && !options.check;
  settings.note_beyond_longitude_latitude = !options.check && !options.verbatim &&
                                            options.form == PointForm::geojson &&
                                            options.srs.empty() && !options.quiet;
  // Only the default's rounding is named, and only where it can be read.
  settings.tally_rounding = !options.check && !options.verbatim && options.form == PointForm::gcp &&
                            !options.reals_given && !options.quiet;
  return settings;
}

// Whether `text` is "EPSG:" and digits.
bool is_epsg_code(std::string_view text) {
  constexpr std::string_view kEpsg = "EPSG:";
  if (text.size() <= kEpsg.size()) return false;
  for (std::size_t i = 0; i < kEpsg.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != kEpsg[i]) return false;
  }
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(kEpsg.size()), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `text` looks like WKT: a keyword, "[", and "]" at its end.
bool is_wkt(std::string_view text) {
  const std::size_t open = text.find('[');
  if (open == 0 || open == std::string_view::npos || text.back() != ']') return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(open), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// `text` without the white space (and a UTF-8 byte-order mark) around it.
std::string_view trimmed(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The coordinate system --srs gives, into `srs`: EPSG:n or WKT as typed, or
// the WKT of the file named after "@". The message when it gives none, and
// why in `hint` where the system says.
std::string settle_srs(const Options& options, std::string& srs, std::string& hint) {
  std::string wrong =
      "ERROR: wrong value " + options.srs + " for --srs, must be EPSG:n, WKT or @FILE";
  std::string text = options.srs;
  if (text.front() == '@') {
    const std::filesystem::path path = system::path_from_argument(text.substr(1));
    std::error_code why;
    const auto size = std::filesystem::file_size(path, why);
    std::ifstream file(path, std::ios::binary);
    if (!why && !file) why = std::make_error_code(std::errc::permission_denied);
    if (why) {
      hint = text.substr(1) + ": " + why.message();
      return wrong;
    }
    text.assign(static_cast<std::size_t>(std::min<std::uintmax_t>(size, 1U << 20)), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    text = std::string(trimmed(text));
    if (!is_wkt(text)) {
      hint = options.srs.substr(1) + " holds no WKT";
      return wrong;
    }
  } else if (!is_epsg_code(text) && !is_wkt(trimmed(text))) {
    return wrong;
  } else {
    text = std::string(trimmed(text));
  }
  // A .prj holds WKT, which only a library of coordinate systems makes
  // from an EPSG code.
  if (options.form == PointForm::csv && is_epsg_code(text)) {
    hint =
        "a .prj file holds WKT, which gridsift does not make from an EPSG code; "
        "give the WKT, e.g. gdalsrsinfo -o wkt1_esri " +
        text + " > crs.prj and --srs @crs.prj";
    return "ERROR: wrong value " + options.srs +
           " for --srs with --format csv, must be WKT or @FILE";
  }
  srs = text;
  return std::string();
}

// The hint for a step that names an existing file or folder.
std::string step_names_a_file(const std::string& step_text, bool folder) {
  std::string hint = "\"" + step_text + "\" is a " + (folder ? "folder" : "file") +
                     ", not a step: did a pattern expand to several files?";
  if (!kManyFilesForm.empty()) {
    hint += " Several files are thinned with " + std::string(kManyFilesForm);
  }
  return hint;
}

// Whether `argument` names anything on disk, a symbolic link that leads
// nowhere too (a pattern expands to those as well).
bool names_an_entry(const std::string& argument) {
  std::error_code ignored;
  return std::filesystem::exists(
      std::filesystem::symlink_status(system::path_from_argument(argument), ignored));
}

// Whether `text` is a step as it should be typed: digits alone (a sign or
// white space before them too), greater than 1.
bool is_whole_step(const std::string& text) {
  return !text.empty() && step_prefix_length(text) == text.size() && convert_step(text) > 1;
}

// The hint for arguments in the wrong order: the command in the right one.
std::string order_hint(const std::string& input, const std::string& step,
                       const std::string& output) {
  return "the order is input, step, output: gridsift " + input + " " + step +
         (output.empty() ? std::string() : " " + output);
}

// The positionals of a check or a thinning into `request`; the message when
// they make none.
std::string take_positionals(const Options& options, Request& request, std::string& hint) {
  const std::vector<std::string>& args = options.positionals;
  if (options.check) {
    if (args.empty()) return kUsage;
    if (args.size() > 1) return kCheckTakesInputOnly;
    request.mode = Request::Mode::check;
    request.input = args[0];
    return std::string();
  }
  if (args.size() < 2) return kUsage;
  if (args[0] == kStandardStream && args.size() < 3) {
    hint = "reading standard input needs an output name (- for standard output)";
    return kUsage;
  }
  const std::int32_t step = convert_step(args[1]);
  std::string wrong_step = "ERROR: wrong step " + args[1] + ", must be greater than 1";
  // A step where the input or the output goes, and a name where the step
  // goes: the order was mixed up.
  if (!is_whole_step(args[1])) {
    if (is_whole_step(args[0])) {
      hint = order_hint(args[1], args[0], args.size() >= 3 ? args[2] : std::string());
      return wrong_step;
    }
    if (args.size() >= 3 && is_whole_step(args[2])) {
      hint = order_hint(args[0], args[2], args[1]);
      return wrong_step;
    }
  }
  const std::size_t step_digits = step_prefix_length(args[1]);
  const bool step_has_rest = step_digits < args[1].size();
  // A pattern's expansion puts a file's name where the step goes, and the
  // next name where the output goes: that file must not be replaced. A
  // step of digits alone may be meant whatever lies beside it, so it is
  // refused only when it would replace a file.
  const bool step_is_entry = names_an_entry(args[1]);
  const bool replaces_entry =
      args.size() >= 3 && args[2] != kStandardStream && names_an_entry(args[2]);
  if (step_is_entry && (step_has_rest || replaces_entry)) {
    std::error_code ignored;
    hint = step_names_a_file(
        args[1], std::filesystem::is_directory(system::path_from_argument(args[1]), ignored));
    return wrong_step;
  }
  if (step_has_rest && step_digits > 0) {
    // A fraction or a unit after the number: 4.5 is no step to round.
    hint = "the step must be a whole number, as in gridsift " + args[0] + " " +
           std::to_string(std::max<std::int32_t>(step, 2));
    return "ERROR: wrong step " + args[1] + ", must be a whole number greater than 1";
  }
  if (step <= 1) return wrong_step;
  if (step_is_entry) {
    request.warnings.push_back("warning: the step " + args[1] +
                               " is also a name here: did a pattern expand to several files?");
  }
  if (args.size() > 3) {
    const std::size_t extra = args.size() - 3;
    std::string line = "warning: " + std::to_string(extra) +
                       (extra == 1 ? " argument after the output was ignored:"
                                   : " arguments after the output were ignored:");
    for (std::size_t i = 3; i < args.size(); ++i) line += " \"" + args[i] + "\"";
    request.warnings.push_back(line);
  }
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
std::string take_grids(const Options& options, Request& request, std::string& hint) {
  const std::vector<std::string>& grids = options.positionals;
  if (grids.empty()) return "Usage: " + std::string(kManyGridsUsage);
  if (std::find(grids.begin(), grids.end(), kStandardStream) != grids.end()) {
    return "ERROR: --step reads named files, not - (standard input)";
  }
  // As for the step among the positionals: a pattern such as --step 20*
  // expands to --step 2019 2020. Typed as --step=N the value is never a
  // pattern's.
  if (options.step_value_apart && names_an_entry(options.step)) {
    std::error_code ignored;
    const bool folder =
        std::filesystem::is_directory(system::path_from_argument(options.step), ignored);
    hint = "\"" + options.step + "\" is a " + (folder ? "folder" : "file") +
           ", not a step: did a pattern expand to several files? (--step=" + options.step +
           " takes it as the step all the same)";
    return "ERROR: wrong value " + options.step + " for --step, it names a " +
           (folder ? "folder" : "file");
  }
  // The last name missing after grids that are there: an output given where
  // only grids go.
  if (grids.size() >= 2 && !names_an_entry(grids.back()) &&
      std::all_of(grids.begin(), grids.end() - 1, names_an_entry)) {
    const std::string& last = grids.back();
    hint = "to write the outputs into a folder, name it with -o DIR: gridsift --step " +
           options.step + " -o " + last + " " + grids.front() + (grids.size() > 2 ? " ..." : "");
    if (grids.size() == 2) {
      hint += "; to write " + grids.front() + " into " + last + ": gridsift " + grids.front() +
              " " + options.step + " " + last;
    }
    return "ERROR: " + last + " does not exist: --step reads every FILE as a grid";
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
  // Whenever the output is standard output, by the file it is open on and
  // not by spelling ("-", /dev/stdout, /dev/fd/1, a name of the file the
  // shell redirected it to), messages go to standard error.
  parsed.messages_on_standard_error =
      options.step.empty() && options.positionals.size() >= 3 &&
      (options.positionals[2] == kStandardStream ||
       system::same_file(system::identity_of(system::StandardStream::output),
                         system::identity_of(system::path_from_argument(options.positionals[2]))));
  if (!parsed.error.empty()) {
    const std::string nearest =
        options.unknown_option.empty() ? std::string() : nearest_option(options.unknown_option);
    if (!nearest.empty()) parsed.hint = "did you mean --" + nearest + "?";
    if (parsed.hint.empty()) parsed.hint = options.hint;
    return parsed;
  }
  Request& request = parsed.request;
  if (options.help || options.version) {
    request.mode = options.help ? Request::Mode::help : Request::Mode::version;
    return parsed;
  }
  request.settings = settings_of(options);
  request.stats = options.stats;
  request.sync = options.sync;
  if (!options.rows_text.empty()) request.window = "--rows " + options.rows_text;
  if (!options.columns_text.empty()) {
    request.window +=
        (request.window.empty() ? "--columns " : " --columns ") + options.columns_text;
  }
  request.format = options.verbatim ? "verbatim" : std::string(form_name(options.form));
  if (!request.settings.copy_skipped) request.header_left_out = options.header_lines;
  request.quiet = options.quiet;
  request.lenient = options.lenient;
  request.memory_limit = options.memory_limit;
  if (!options.step.empty()) {
    parsed.error = take_grids(options, request, parsed.hint);
  } else if (!options.output_dir.empty() || options.suffix_given) {
    parsed.error = "ERROR: --output-dir, -o and --suffix need --step N";
  } else {
    parsed.error = take_positionals(options, request, parsed.hint);
  }
  if (parsed.error.empty() && !options.srs.empty()) {
    parsed.error = settle_srs(options, request.settings.frame.srs, parsed.hint);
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

std::size_t step_prefix_length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i == digits ? 0 : i;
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
