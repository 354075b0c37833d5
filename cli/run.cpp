#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <new>
#include <ostream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/grid_run.h"
#include "cli/hints.h"
#include "cli/input_file.h"
#include "cli/interruption.h"
#include "cli/many_grids.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/parse_words.h"
#include "cli/progress.h"
#include "cli/reason.h"
#include "cli/request.h"
#include "cli/summary.h"
#include "compression/compression.h"
#include "pipeline/pipeline.h"
#include "pointfile/line_kernels.h"
#include "system/system.h"

namespace gridsift {
namespace {

constexpr const char kReadError[] = "ERROR: error reading input gcp file\n";
constexpr const char kWriteError[] = "ERROR: error writing output gcp file\n";
constexpr const char kOutputIsInput[] = "ERROR: output gcp file is the input gcp file\n";
constexpr const char kTooLarge[] = "ERROR: input gcp file is too large\n";
constexpr const char kNotRegular[] = "ERROR: input gcp file is not a regular grid\n";
constexpr const char kNoPoints[] = "ERROR: input gcp file held no points\n";

// Where a run's messages go (standard output, or standard error when the
// points go there), where the lines that follow them go, and whether the
// latter is a terminal that may show the progress.
struct Streams {
  std::ostream& messages;
  std::ostream& diagnostics;
  bool show_progress;
  // A meter shared with other grids' runs, counting this run's bytes too;
  // null: the run has its own.
  ProgressMeter* shared_progress = nullptr;
  // One of many grids: ended just before its output is committed.
  GridEnd* grid_end = nullptr;
};

// A warning or a note, which --quiet leaves out: "gridsift: " and `line`.
void warn(const Streams& streams, const Request& request, const std::string& line) {
  if (!request.quiet) streams.diagnostics << "gridsift: " << line << '\n';
}

// The output file as the data path's sink: the text arrives in large
// blocks, line ends and all, and goes to the file as it is.
class OutputSink : public ByteSink {
 public:
  explicit OutputSink(OutputFile& file) : file_(file) {}
  bool write(const char* data, std::size_t size) override { return file_.write(data, size); }
  bool positional() const override { return file_.positional(); }
  bool write_at(const char* data, std::size_t size, std::uint64_t offset) override {
    return file_.write_at(data, size, offset);
  }
  bool write_pieces_at(const Piece* pieces, std::size_t count, std::uint64_t offset) override {
    constexpr std::size_t kPiecesAtOnce = 8;
    system::WritePiece group[kPiecesAtOnce];
    for (std::size_t first = 0; first < count; first += kPiecesAtOnce) {
      const std::size_t used = std::min(kPiecesAtOnce, count - first);
      std::uint64_t size = 0;
      for (std::size_t k = 0; k < used; ++k) {
        group[k] = {pieces[first + k].data, pieces[first + k].size};
        size += pieces[first + k].size;
      }
      if (!file_.write_at(group, used, offset)) return false;
      offset += size;
    }
    return true;
  }
  bool truncate(std::uint64_t size) override { return file_.truncate(size); }
  std::FILE* open_spill_file() override {
    std::error_code why;
    std::FILE* const file = gridsift::open_spill_file(spill_directory_, why);
    if (file == nullptr && !spill_error_) spill_error_ = why;
    return file;
  }
  void spill_failed(int error) override {
    if (!spill_error_) spill_error_ = std::error_code(error, std::generic_category());
  }

  // Why a spill file failed, if one did, and the directory it was in.
  const std::error_code& spill_error() const { return spill_error_; }
  const std::filesystem::path& spill_directory() const { return spill_directory_; }

 private:
  OutputFile& file_;
  std::filesystem::path spill_directory_;
  std::error_code spill_error_;
};

// The message and status for a run that did not complete, and the system's
// reason where it gave one.
// The line on standard error after a malformed-line message: what kind of
// file it is when its first bytes say it is no text (it then fails on its
// first examined line), otherwise what is wrong with the line in words, with
// a suggestion when that line looks like a header.
// A line that only --lenient reads (text glued to a number) says how to
// read it so; a check, which fails on it even so, says that.
std::string malformed_line_words(const ThinResult& result, const HintContext& context,
                                 std::string_view head, std::uint64_t skip_lines,
                                 bool check = false) {
  const bool first_examined = result.line == skip_lines + 1;
  if (first_examined) {
    std::string hint = wrong_file_hint(kind_of_data(head), context);
    if (!hint.empty()) return hint;
  }
  const LineFailure& failure = result.failure;
  std::string words = parse_error_line(context.input, result.line, failure);
  if (first_examined && failure.error.code == ParseErrorCode::not_a_number &&
      failure.error.field == LineField::column && looks_like_header(failure.value_text)) {
    words += "; if it is a header, pass over it with --skip-lines " + std::to_string(result.line);
  }
  if (failure.error.code == ParseErrorCode::glued_text) {
    words +=
        check ? "; only --lenient reads such a line" : "; --lenient reads it as gridsift 1.1 did";
  }
  return words;
}

// Why the input could not be read: the system's reason, or what is wrong
// with its compressed data (DecodedInput::failure); either may be empty.
struct ReadFailure {
  std::error_code system;
  std::string data;
  // What decoding the input needs beyond the memory limit, in words; empty
  // when it needs no more.
  std::string memory;
};

// What a run that did not complete reports, and its exit status: the
// message, and on `diagnostics` what is wrong with the line or the system's
// reason (`read_error` for the input, `write_error` for the output) where it
// gave one.
int report_failure(const ThinResult& result, const Streams& streams, const HintContext& context,
                   std::string_view head, std::uint64_t skip_lines, const ReadFailure& read_error,
                   std::error_code write_error) {
  switch (result.outcome) {
    case ThinOutcome::malformed_line:
      streams.messages << "ERROR: error parsing input gcp file at line " << result.line << ": "
                       << documented_text(result.failure.error) << '\n';
      streams.diagnostics << malformed_line_words(result, context, head, skip_lines) << '\n';
      return kExitMalformedLine;
    case ThinOutcome::out_of_memory:
      streams.messages << kTooLarge;
      return kExitTooLarge;
    case ThinOutcome::write_failed:
      // A reader that stopped reading (`gridsift big.gcp 2 - | head -1`) ends
      // the run as it ends other tools whose SIGPIPE is ignored: quietly.
      if (write_error == std::errc::broken_pipe) return kExitWriteError;
      streams.messages << kWriteError;
      report_reason(streams.diagnostics, context.output, write_error);
      return kExitWriteError;
    case ThinOutcome::unreadable:
    case ThinOutcome::irregular_grid:
    case ThinOutcome::done:
      break;
  }
  if (!read_error.memory.empty()) {
    streams.messages << kTooLarge;
    streams.diagnostics << "gridsift: " << context.input << ": " << read_error.memory << '\n';
    return kExitTooLarge;
  }
  streams.messages << kReadError;
  if (!read_error.data.empty()) {
    streams.diagnostics << "gridsift: " << context.input << ": " << read_error.data << '\n';
  } else if (read_error.system) {
    report_reason(streams.diagnostics, context.input, read_error.system);
  }
  return kExitReadError;
}

// A run that writes nothing: the check.
class DiscardingSink : public ByteSink {
 public:
  bool write(const char*, std::size_t) override { return true; }
};

// What a finished run found and kept, for the summary.
RunSummary summary_of(const ThinResult& result, const std::string& input_text,
                      const std::string& output_text, double seconds) {
  RunSummary summary;
  summary.input = input_text;
  summary.output = output_text;
  summary.counts = result.counts;
  summary.loose_lines = result.loose.count;
  if (output_text.empty()) {
    // A check keeps nothing.
    summary.counts.kept_columns = summary.counts.kept_rows = summary.counts.kept_points = 0;
  } else {
    summary.output_bytes = result.output_bytes;
  }
  summary.seconds = seconds;
  return summary;
}

void write_summary(std::ostream& diagnostics, Options::Stats stats, const RunSummary& summary) {
  if (stats == Options::Stats::human) diagnostics << human_summary(summary);
  if (stats == Options::Stats::json) diagnostics << json_summary(summary);
}

// A column as the output writes it.
std::string position_text(double column) {
  char text[kFormattedRealRoom];
  return std::string(text, format_position(text, column));
}

// The warning for rows that the first-column points break; see
// first_row_break.
std::string row_break_warning(const ThinResult& result, const std::string& input_text) {
  const RowBreakReport& found = result.row_break;
  const std::uint64_t index = found.at.index;
  const std::uint64_t width = result.counts.row_width;
  const std::uint64_t row = width == 0 ? 0 : index / width;
  std::string what;
  if (found.at.kind == RowBreak::Kind::row_ends_early) {
    what = "row " + std::to_string(row) + " ends after " + std::to_string(index % width) + " of " +
           std::to_string(width) + " points";
  } else {
    what = "row " + std::to_string(row) + " starts at column " + position_text(found.column);
  }
  return input_text + ": warning: line " + std::to_string(found.line) + ": " + what +
         "; points are taken by position, so the output is not a regular grid (see --check)";
}

// The warning for lines read with a loose separator, the first of them
// quoted.
std::string loose_line_warning(const ThinResult& result, const std::string& input_text) {
  const LooseLine& first = result.loose.first;
  const std::uint64_t count = result.loose.count;
  const std::string before = shown_value(first.before, first.before_length);
  const std::string read_as =
      first.after.empty()
          ? before + ", the rest of the line ignored"
          : "two values, " + before + " and " + shown_value(first.after, first.after_length);
  return input_text + ":" + std::to_string(result.loose.first_line) + ": warning: \"" +
         shown_value(first.text, first.text_length) + "\" was read as " + read_as + "; " +
         std::to_string(count) + (count == 1 ? " line" : " lines") +
         " like it in all (--strict refuses " + (count == 1 ? "it)" : "them)");
}

// `count` with a comma between groups of three digits: 2,304.
std::string grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The lines of the regular file at `path`, counting a last one without
// line end; 0 for an empty or unreadable file.
std::uint64_t lines_in_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::uint64_t lines = 0;
  char buffer[1 << 16];
  char last = '\n';
  while (file) {
    file.read(buffer, sizeof buffer);
    const std::streamsize got = file.gcount();
    if (got <= 0) break;
    lines += static_cast<std::uint64_t>(std::count(buffer, buffer + got, '\n'));
    last = buffer[got - 1];
  }
  return lines + (last != '\n' ? 1 : 0);
}

// The warning for an empty result that replaces a file with lines in it
// (most likely a failed command upstream, zcat of a missing file), said
// before the file is gone; empty for any other result.
// A file written beside the output and put in place after it, never
// before: NAME.csvt, which tells OGR and QGIS the types of a CSV file's
// columns, and NAME.prj, its coordinate system.
struct Sidecar {
  std::string path_text;
  OutputFile file;
};

// The sidecars of `request`'s output, opened and written to their temporary
// files: only beside a CSV file named NAME.csv that is written to a file
// and not compressed (a stream or a device has no place beside it). False,
// with the message written, when one cannot be.
bool write_sidecars(const Request& request, const OutputFile& output, const Streams& streams,
                    std::vector<Sidecar>& sidecars) {
  const std::string& name = request.output;
  constexpr std::string_view kCsv = ".csv";
  const bool csv_named =
      name.size() > kCsv.size() &&
      std::equal(kCsv.begin(), kCsv.end(), name.end() - static_cast<std::ptrdiff_t>(kCsv.size()),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
  if (request.settings.form != PointForm::csv || !output.positional() || !csv_named ||
      request.compression != Compression::none) {
    return true;
  }
  const std::string base = name.substr(0, name.size() - kCsv.size());
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back(base + ".csvt",
                     std::string(request.settings.frame.z ? "Integer,Integer,Real,Real,Real"
                                                          : "Integer,Integer,Real,Real") +
                         std::string(kLineEnd));
  if (!request.settings.frame.srs.empty()) {
    files.emplace_back(base + ".prj", request.settings.frame.srs + std::string(kLineEnd));
  }
  for (const auto& [path_text, text] : files) {
    sidecars.push_back(Sidecar{path_text, OutputFile()});
    OutputFile& file = sidecars.back().file;
    file.set_sync(request.sync);
    std::error_code why;
    if (!file.open(system::path_from_argument(path_text), why) ||
        !file.write(text.data(), text.size())) {
      streams.messages << kWriteError;
      report_reason(streams.diagnostics, path_text, why ? why : file.last_error());
      return false;
    }
  }
  return true;
}

std::string emptied_warning(const ThinResult& result, const Request& request) {
  if (result.output_bytes != 0 || request.writes_standard_output()) return std::string();
  const std::filesystem::path path = system::path_from_argument(request.output);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored) ||
      std::filesystem::file_size(path, ignored) == 0) {
    return std::string();
  }
  const std::uint64_t lines = lines_in_file(path);
  return std::string("warning: ") +
         (result.counts.points == 0 ? "the input held no points" : "no point was kept") + "; " +
         request.output + " (" + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
         " before) is now empty";
}

// The line that says an empty result did not replace the output, or an
// empty string when it may: the input held no points and the output is a
// file with lines in it (most likely a failed command upstream, zcat of a
// missing file). A compressed output is named with its size: its lines
// would cost decompressing it.
std::string kept_output_reason(const ThinResult& result, const Request& request) {
  if (result.counts.points != 0 || request.lenient || request.writes_standard_output()) {
    return std::string();
  }
  const std::filesystem::path path = system::path_from_argument(request.output);
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return std::string();
  const std::uintmax_t bytes = std::filesystem::file_size(path, ignored);
  if (ignored || bytes == 0) return std::string();
  const bool compressed = request.compression != Compression::none;
  const std::uint64_t count = compressed ? bytes : lines_in_file(path);
  const std::string held =
      std::to_string(count) + (compressed ? " byte" : " line") + (count == 1 ? "" : "s");
  return "the input held no points; " + request.output + " (" + held +
         ") was kept (--lenient writes the empty result)";
}

// The warning for steps larger than the grid, which keep a single point of
// several (a step mistyped, or meant for another grid), where no window
// asked for so few; empty for any other run.
std::string one_point_warning(const ThinResult& result, const Request& request) {
  const GridCounts& counts = result.counts;
  const std::uint64_t rows = request.settings.row_step;
  const std::uint64_t columns = request.settings.column_step;
  const bool larger =
      columns > counts.row_width && rows > std::max<std::uint64_t>(counts.complete_rows, 1);
  if (!larger || counts.kept_points != 1 || counts.points < 2 || !request.window.empty()) {
    return std::string();
  }
  const std::string steps = rows == columns ? "step " + std::to_string(rows) + " keeps"
                                            : "steps " + std::to_string(rows) + " (rows) and " +
                                                  std::to_string(columns) + " (columns) keep";
  return request.input + ": warning: " + steps + " 1 point of " + grouped(counts.points);
}

// Why the first point that breaks the grid's regularity breaks it.
std::string misplaced_reason(const MisplacedPoint& point) {
  const std::string row = "row " + std::to_string(point.row);
  if (point.position == 0) {
    return row + " starts at column " + position_text(point.column) + ", not " +
           position_text(point.first_column);
  }
  if (point.column == point.first_column) {
    return row + " ends after " + std::to_string(point.position) + " of " +
           std::to_string(point.width) + " points";
  }
  return row + " has column " + position_text(point.column) + " where the first row has " +
         position_text(point.expected);
}

// The end of a check: status 0 and the summary for a regular grid, status 7
// and the first point off its place, or the last row's shortfall, for
// another; a failure to read or parse as in any run.
int report_check(const ThinResult& result, const Streams& streams, const Request& request,
                 std::string_view head, const ReadFailure& read_error, double seconds) {
  const std::string where = "gridsift: " + request.input + ":";
  const std::uint64_t skip_lines = request.settings.skip_lines;
  if (result.outcome == ThinOutcome::irregular_grid) {
    streams.messages << kNotRegular;
    streams.diagnostics << where << result.line << ": " << misplaced_reason(result.misplaced)
                        << "\n";
    return kExitIrregularGrid;
  }
  const HintContext context{request.input, std::string(), std::string()};
  // A line that only --lenient reads makes a grid that is not the one the
  // file means, --lenient given or not; a file that is no text is named as
  // in any run.
  if (result.outcome == ThinOutcome::malformed_line &&
      result.failure.error.code == ParseErrorCode::glued_text &&
      (result.line != skip_lines + 1 || wrong_file_hint(kind_of_data(head), context).empty())) {
    streams.messages << kNotRegular;
    streams.diagnostics << malformed_line_words(result, context, head, skip_lines, true) << "\n";
    return kExitIrregularGrid;
  }
  if (result.outcome != ThinOutcome::done) {
    return report_failure(result, streams, context, head, skip_lines, read_error,
                          std::error_code());
  }
  if (result.counts.incomplete_row_points > 0) {
    streams.messages << kNotRegular;
    streams.diagnostics << where << skip_lines + result.counts.points << ": the last row has "
                        << result.counts.incomplete_row_points << " of " << result.counts.row_width
                        << " points\n";
    return kExitIrregularGrid;
  }
  if (result.counts.points == 0) {
    warn(streams, request,
         request.input + ": warning: the input holds no points: the grid is empty");
  }
  write_summary(streams.diagnostics,
                request.stats == Options::Stats::none ? Options::Stats::human : request.stats,
                summary_of(result, request.input, std::string(), seconds));
  return kExitSuccess;
}

}  // namespace

namespace {

// Where a failure that escapes the run's steps (an exception) is reported.
struct RunState {
  std::ostream* messages;
};

// Where the last-resort handler writes its message: standard output, or
// standard error when the points go to standard output.
std::atomic<bool> messages_on_standard_error{false};

// GRIDSIFT_KERNEL, when set, must name a tier this build and CPU run: a
// benchmark or test that asked for one tier must not quietly time or check
// another. The message when it does not, else an empty string.
std::string kernel_request_error() {
  const char* const asked = std::getenv("GRIDSIFT_KERNEL");
  if (asked == nullptr || *asked == '\0') return std::string();
  std::string all;
  std::string runs;
  bool named = false;
  bool supported = false;
  for (const KernelTier tier : kAllKernelTiers) {
    const std::string name = kernel_tier_name(tier);
    all += (all.empty() ? "" : ", ") + name;
    if (kernel_tier_supported(tier)) runs += (runs.empty() ? "" : ", ") + name;
    if (name == asked) {
      named = true;
      supported = kernel_tier_supported(tier);
    }
  }
  if (!named) {
    return "ERROR: GRIDSIFT_KERNEL names no tier: " + std::string(asked) + " (the tiers: " + all +
           ")";
  }
  if (supported) return std::string();
  return "ERROR: GRIDSIFT_KERNEL names " + std::string(asked) +
         ", a tier this CPU does not run (it runs " + runs + ")";
}

// The seconds since `started`.
double seconds_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// The input opened, or a failure's status (with its message) when it
// cannot be. A directory opens on some systems and fails only when read, so
// it is refused here. No descriptor left is no fault of the input's, which
// may be perfectly readable: the system refuses the run a resource, a
// failure of the run's own as for its temporary file.
int open_input(const Request& request, InputFile& input, const Streams& streams) {
  if (request.reads_standard_input()) {
    input.open_standard_input();
    return kExitSuccess;
  }
  const std::filesystem::path path = system::path_from_argument(request.input);
  std::error_code error = input_path_error(path);
  if (!error && input.open(path)) return kExitSuccess;
  if (!error) error = input.error();
  if (error == std::errc::too_many_files_open ||
      error == std::errc::too_many_files_open_in_system) {
    streams.messages << kWriteError;
    report_reason(streams.diagnostics, request.input, error);
    return kExitWriteError;
  }
  streams.messages << kReadError;
  report_reason(streams.diagnostics, request.input, error);
  return kExitReadError;
}

// `bytes` in whole KiB or MiB, rounded up: "1025 MiB", "39 KiB"; with
// `option`, as --memory-limit takes it: "1025M".
std::string rounded_up_size(std::uint64_t bytes, bool option) {
  const bool mebibytes = bytes > (std::uint64_t{1} << 20);
  const unsigned shift = mebibytes ? 20 : 10;
  const std::uint64_t units = (bytes >> shift) + ((bytes & ((std::uint64_t{1} << shift) - 1)) != 0);
  if (option) return std::to_string(units) + (mebibytes ? "M" : "K");
  return std::to_string(units) + (mebibytes ? " MiB" : " KiB");
}

// `bytes` exactly: in MiB or KiB where it is a whole number of them.
std::string exact_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  if (bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / kKiB / kKiB) + " MiB";
  if (bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// Why the input failed, if the system or the compressed data says.
ReadFailure read_error_of(const InputFile& input, const DecodedInput& decoded) {
  ReadFailure failure{input.error(), decoded.failure(), std::string()};
  if (const std::uint64_t need = decoded.memory_needed(); need > 0) {
    failure.memory = "decoding this " + std::string(name_of(decoded.compression())) +
                     " data needs " + rounded_up_size(need, false) +
                     " of memory, more than the limit of " + exact_size(decoded.memory_limit()) +
                     " (--memory-limit " + rounded_up_size(need, true) + " allows it)";
  }
  return failure;
}

// A compressed input is read as the text it holds, whatever its name; the
// status of a failure to look at it (with its message), or 0.
int open_decoded(const Request& request, const InputFile& input, DecodedInput& decoded,
                 const Streams& streams) {
  if (decoded.open()) return kExitSuccess;
  streams.messages << kReadError;
  const ReadFailure why = read_error_of(input, decoded);
  if (!why.data.empty()) {
    streams.diagnostics << "gridsift: " << request.input << ": " << why.data << '\n';
  } else {
    report_reason(streams.diagnostics, request.input, why.system);
  }
  return kExitReadError;
}

// False when a run that stopped at a line of a compressed input turns out
// to have read a damaged stream's garbage: the damage is the failure to
// report (see DecodedInput::rest_is_whole).
bool input_is_whole(const ThinResult& result, DecodedInput& decoded) {
  const bool stopped_at_a_line = result.outcome == ThinOutcome::malformed_line ||
                                 result.outcome == ThinOutcome::irregular_grid;
  return !stopped_at_a_line || decoded.rest_is_whole();
}

// The threads a compressed input is decoded on, or a compressed output
// compressed on: as many as the run's.
unsigned codec_threads(unsigned asked) {
  const unsigned hardware = hardware_threads();
  return asked == 0 ? hardware : std::min(asked, 2 * hardware);
}

// Whether the output names the input, checked before the output is
// prepared: a device written directly, or an output written in place, would
// be the input. A standard stream is compared by the file it is open on.
bool output_is_input(const Request& request) {
  const bool reads_stream = request.reads_standard_input();
  const bool writes_stream = request.writes_standard_output();
  const system::FileIdentity input =
      reads_stream ? system::identity_of(system::StandardStream::input)
                   : system::identity_of(system::path_from_argument(request.input));
  const system::FileIdentity output =
      writes_stream ? system::identity_of(system::StandardStream::output)
                    : system::identity_of(system::path_from_argument(request.output));
  // Two paths meet in a file of any kind; a standard stream's pipe, terminal
  // or device may be read and written at once, only its regular file meets.
  const bool named = !reads_stream && !writes_stream;
  return system::same_file(input, output) && (named || (input.regular && output.regular));
}

// What a thinning (or a check) found, and the input's first bytes for the
// hints of a failure.
struct Thinned {
  ThinResult result;
  std::string head;
};

// Parses, selects, formats and writes the input to `sink` block by block; a
// terminal sees how far the run has come, and the line is gone before any
// message.
Thinned thin_with_progress(DecodedInput& input, ByteSink& sink, ThinSettings settings,
                           const Streams& streams) {
  std::uint64_t input_size = 0;
  if (!input.size(input_size)) input_size = 0;
  ProgressMeter own_progress(input_size, streams.show_progress && !streams.shared_progress
                                             ? &streams.diagnostics
                                             : nullptr);
  ProgressMeter& progress = streams.shared_progress ? *streams.shared_progress : own_progress;
  settings.on_written = [&progress](std::uint64_t bytes, std::uint64_t lines) {
    progress.advance(bytes, lines);
  };
  // One grid is the process's last run; one of many grids is not.
  settings.memory_left_to_exit = streams.grid_end == nullptr;
  // Zstd frames decoded on threads of their own are most of such a run's
  // work: the blocks go to half the run's threads, so that the decoders are
  // not kept waiting for processors by workers that wait for text, and the
  // fewer blocks in flight leave room for the frames within the memory bound.
  if (input.decodes_on_threads()) settings.threads = (codec_threads(settings.threads) + 1) / 2;
  HeadKeepingSource source(input);
  Thinned thinned{thin_stream(source, sink, settings), std::string()};
  own_progress.finish();
  if (!input_is_whole(thinned.result, input)) thinned.result.outcome = ThinOutcome::unreadable;
  thinned.head = std::string(source.head());
  return thinned;
}

// Reads and checks the whole input; nothing is written.
int run_check(const Request& request, const Streams& streams,
              std::chrono::steady_clock::time_point started) {
  InputFile input;
  if (const int status = open_input(request, input, streams)) return status;
  DecodedInput decoded(input, codec_threads(request.settings.threads), request.memory_limit);
  if (const int status = open_decoded(request, input, decoded, streams)) return status;
  DiscardingSink sink;
  const Thinned thinned = thin_with_progress(decoded, sink, request.settings, streams);
  return report_check(thinned.result, streams, request, thinned.head, read_error_of(input, decoded),
                      seconds_since(started));
}

// Thins the input into the output, which replaces an existing one only when
// the whole run has succeeded.
int run_thinning(const Request& asked, const Streams& streams,
                 std::chrono::steady_clock::time_point started) {
  // A grid of the many-grids form learns its output's compression here, by
  // the output's name.
  Request request = asked;
  if (const std::string refused = settle_compression(request); !refused.empty()) {
    streams.messages << refused << '\n';
    return kExitBadArguments;
  }
  InputFile input;
  if (const int status = open_input(request, input, streams)) return status;
  DecodedInput decoded(input, codec_threads(request.settings.threads), request.memory_limit);
  if (const int status = open_decoded(request, input, decoded, streams)) return status;
  if (output_is_input(request)) {
    streams.messages << kOutputIsInput;
    return kExitWriteError;
  }
  // Until commit() the points go to a temporary file (see output_file.h), so
  // every failure below leaves an existing output as it was.
  OutputFile output;
  output.set_sync(request.sync);
  std::error_code why;
  const bool opened = request.writes_standard_output()
                          ? output.open_standard_output(why)
                          : output.open(system::path_from_argument(request.output), why);
  if (!opened) {
    streams.messages << kWriteError;
    if (output.refused_link().empty()) {
      report_reason(streams.diagnostics, request.output, why);
    } else {
      streams.diagnostics << "gridsift: " << request.output << ": " << output.refused_link()
                          << '\n';
    }
    return kExitWriteError;
  }
  // Prepared before the points, put in place only after them.
  std::vector<Sidecar> sidecars;
  if (!write_sidecars(request, output, streams, sidecars)) return kExitWriteError;
  OutputSink sink(output);
  Thinned thinned;
  if (request.compression == Compression::none) {
    thinned = thin_with_progress(decoded, sink, request.settings, streams);
  } else {
    // The text is compressed chunk by chunk, on threads of the sink's own.
    CompressingSink compressing(sink, request.compression, request.compression_level,
                                codec_threads(request.settings.threads));
    thinned = thin_with_progress(decoded, compressing, request.settings, streams);
    if (thinned.result.outcome == ThinOutcome::done && !compressing.finish()) {
      thinned.result.outcome = ThinOutcome::write_failed;
    }
    thinned.result.output_bytes = compressing.compressed_bytes();
  }
  const ThinResult& result = thinned.result;
  if (result.outcome != ThinOutcome::done) {
    output.discard();
    // A spill file that failed is a failure to write, whose reason names
    // the temporary directory instead of the output.
    const bool spill = result.outcome == ThinOutcome::write_failed && sink.spill_error();
    return report_failure(
        result, streams,
        {request.input, request.step, spill ? sink.spill_directory().u8string() : request.output},
        thinned.head, request.settings.skip_lines, read_error_of(input, decoded),
        spill ? sink.spill_error() : output.last_error());
  }
  // A window outside the grid cannot have been meant: known only now, it is
  // refused as the arguments are, and nothing is written.
  if (!request.window.empty() && result.counts.kept_points == 0 && result.counts.points > 0) {
    output.discard();
    streams.messages << "ERROR: " << request.window << " holds no point of " << request.input
                     << " (" << result.counts.complete_rows
                     << (result.counts.complete_rows == 1 ? " complete row" : " complete rows")
                     << " of " << result.counts.row_width << ")\n";
    return kExitBadArguments;
  }
  if (const std::string kept = kept_output_reason(result, request); !kept.empty()) {
    output.discard();
    streams.messages << kNoPoints;
    streams.diagnostics << "gridsift: " << kept << '\n';
    return kExitReadError;
  }
  const std::string emptied = emptied_warning(result, request);
  // A grid run alone has nothing more to write once its output is in place;
  // one of many grids, when every other grid has ended.
  output.set_completes_run(streams.grid_end ? streams.grid_end->end() : true);
  if (!output.commit(why)) {
    streams.messages << kWriteError;
    report_reason(streams.diagnostics, request.output, why);
    return kExitWriteError;
  }
  for (Sidecar& sidecar : sidecars) {
    if (!sidecar.file.commit(why)) {
      streams.messages << kWriteError;
      report_reason(streams.diagnostics, sidecar.path_text, why);
      return kExitWriteError;
    }
  }
  if (request.header_left_out > 0) {
    warn(streams, request,
         request.input + ": warning: the header (" + std::to_string(request.header_left_out) +
             (request.header_left_out == 1 ? " line" : " lines") + ") is not written: the " +
             request.format + " form has a header of its own");
  }
  if (const std::string one = one_point_warning(result, request); !one.empty()) {
    warn(streams, request, one);
  }
  if (result.loose.count > 0) warn(streams, request, loose_line_warning(result, request.input));
  if (!emptied.empty()) warn(streams, request, emptied);
  if (result.row_break.at.kind != RowBreak::Kind::none) {
    warn(streams, request, row_break_warning(result, request.input));
  }
  if (streams.grid_end != nullptr) {
    streams.grid_end->rounding = result.rounding;
  } else if (result.rounding.values > 0) {
    warn(streams, request, rounding_note(result.rounding));
  }
  if (result.beyond_longitude_latitude) {
    warn(streams, request,
         "warning: " + request.output +
             " holds values beyond longitude and latitude (|x| > 180 or |y| > 90), which GeoJSON "
             "means without a crs member; name their coordinate system with --srs (e.g. --srs "
             "EPSG:32632)");
  }
  RunSummary summary = summary_of(result, request.input, request.output, seconds_since(started));
  summary.format = request.format;
  write_summary(streams.diagnostics, request.stats, summary);
  return kExitSuccess;
}

int run_steps(const std::vector<std::string>& arguments, std::ostream& standard_messages,
              std::ostream& diagnostics, bool show_progress, RunState& state) {
  const ParsedRequest parsed = parse_request(arguments);
  // With the points on standard output, nothing else may reach it.
  std::ostream& messages = parsed.messages_on_standard_error ? diagnostics : standard_messages;
  state.messages = &messages;
  messages_on_standard_error.store(parsed.messages_on_standard_error);
  if (!parsed.error.empty()) {
    // As GNU tools end a usage error: what was probably meant, and where to
    // read more.
    messages << parsed.error << '\n';
    if (!parsed.hint.empty()) diagnostics << "gridsift: " << parsed.hint << '\n';
    diagnostics << kTryHelp;
    return kExitBadArguments;
  }
  const Request& request = parsed.request;
  const Streams streams{messages, diagnostics, show_progress};
  for (const std::string& line : request.warnings) warn(streams, request, line);
  if (request.mode != Request::Mode::help && request.mode != Request::Mode::version) {
    if (const std::string kernel_error = kernel_request_error(); !kernel_error.empty()) {
      messages << kernel_error << '\n';
      return kExitBadArguments;
    }
  }
  switch (request.mode) {
    case Request::Mode::help:
      // Asked for, it is the run's output.
      standard_messages << help_text();
      return kExitSuccess;
    case Request::Mode::version:
      standard_messages << version_text();
      return kExitSuccess;
    case Request::Mode::check:
    case Request::Mode::thin:
      return run_grid(request, messages, diagnostics, show_progress);
    case Request::Mode::grids:
      return run_many_grids(request, messages, diagnostics, show_progress);
  }
  return kExitBadArguments;
}

}  // namespace

std::string rounding_note(const RoundingTally& rounding, std::size_t grids) {
  char change[32];
  std::snprintf(change, sizeof change, "%.3g", rounding.largest_change);
  const std::string where =
      grids == 0 ? std::string()
                 : " in " + std::to_string(grids) + (grids == 1 ? " grid" : " grids");
  return "note: " + grouped(rounding.values) +
         (rounding.values == 1 ? " kept value" : " kept values") + where + " had" +
         " more than 6 significant digits and " + (rounding.values == 1 ? "was" : "were") +
         " rounded (largest change " + change +
         "); --precision round-trip or --decimals N keeps them";
}

int run_grid(const Request& request, std::ostream& messages, std::ostream& diagnostics,
             bool show_progress, ProgressMeter* shared_progress, GridEnd* grid_end) {
  const auto started = std::chrono::steady_clock::now();
  const Streams streams{messages, diagnostics, show_progress, shared_progress, grid_end};
  // The output file is discarded as the exception leaves the steps: no
  // temporary file is left behind.
  try {
    if (request.mode == Request::Mode::check) return run_check(request, streams, started);
    return run_thinning(request, streams, started);
  } catch (const std::bad_alloc&) {
    messages << kTooLarge;
    return kExitTooLarge;
  } catch (const std::system_error& error) {
    messages << kWriteError;
    if (request.mode == Request::Mode::thin)
      report_reason(diagnostics, request.output, error.code());
    return kExitWriteError;
  } catch (const std::exception&) {
    messages << kWriteError;
    return kExitWriteError;
  }
}

int run(const std::vector<std::string>& arguments, std::ostream& messages,
        std::ostream& diagnostics, bool show_progress) {
  RunState state{&messages};
  // Each grid's run reports its own failures (run_grid); these come from
  // reading the command line, before any file is touched.
  try {
    return run_steps(arguments, messages, diagnostics, show_progress, state);
  } catch (const std::bad_alloc&) {
    *state.messages << kTooLarge;
    return kExitTooLarge;
  } catch (const std::exception&) {
    *state.messages << kWriteError;
    return kExitWriteError;
  }
}

void end_after_unexpected_failure() noexcept {
  interruption::clean_up_now();
  int status = kExitWriteError;
  const char* message = kWriteError;
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      status = kExitTooLarge;
      message = kTooLarge;
    } catch (...) {
    }
  }
  std::FILE* stream = messages_on_standard_error.load() ? stderr : stdout;
  std::fputs(message, stream);
  std::fflush(stream);
  std::_Exit(status);
}

}  // namespace gridsift
