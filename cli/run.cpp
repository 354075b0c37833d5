#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <ostream>
#include <system_error>
#include <thread>

#include "cli/hints.h"
#include "cli/input_file.h"
#include "cli/interruption.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/parse_words.h"
#include "cli/platform.h"
#include "cli/progress.h"
#include "cli/reason.h"
#include "cli/summary.h"
#include "compression/compression.h"
#include "pipeline/pipeline.h"
#include "pointfile/numbers.h"

namespace gridsift {
namespace {

constexpr const char kUsage[] = "Usage: gridsift input.gcp step [output.gcp]\n";
constexpr const char kReadError[] = "ERROR: error reading input gcp file\n";
constexpr const char kWriteError[] = "ERROR: error writing output gcp file\n";
constexpr const char kOutputIsInput[] = "ERROR: output gcp file is the input gcp file\n";
constexpr const char kTooLarge[] = "ERROR: input gcp file is too large\n";
constexpr const char kNotRegular[] = "ERROR: input gcp file is not a regular grid\n";
constexpr const char kCheckTakesInputOnly[] =
    "ERROR: --check takes the input file only, no step or output\n";

// The input argument that names standard input, and the output argument
// that names standard output.
constexpr const char kStandardStream[] = "-";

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
  bool truncate(std::uint64_t size) override { return file_.truncate(size); }

 private:
  OutputFile& file_;
};

// The message and status for a run that did not complete, and the system's
// reason where it gave one.
// The line on standard error after a malformed-line message: what kind of
// file it is when its first bytes say it is no text (it then fails on its
// first examined line), otherwise what is wrong with the line in words, with
// a suggestion when that line looks like a header.
std::string malformed_line_words(const ThinResult& result, const HintContext& context,
                                 std::string_view head, std::uint64_t skip_lines) {
  const bool first_examined = result.line == skip_lines + 1;
  if (first_examined) {
    std::string hint = wrong_file_hint(kind_of_data(head), context);
    if (!hint.empty()) return hint;
  }
  std::string words = parse_error_line(context.input, result.line, result.error, result.value_text);
  if (first_examined && result.error.code == ParseErrorCode::not_a_number &&
      result.error.field == LineField::column && looks_like_header(result.value_text)) {
    words += "; if it is a header, pass over it with --skip-lines " + std::to_string(result.line);
  }
  return words;
}

int report_failure(const ThinResult& result, std::ostream& messages, std::ostream& diagnostics,
                   const HintContext& context, const HeadKeepingSource& head,
                   std::uint64_t skip_lines, const InputFile& input, const DecodedInput& decoded,
                   const OutputFile& output) {
  const std::string& input_text = context.input;
  const std::string& output_text = context.output;
  switch (result.outcome) {
    case ThinOutcome::malformed_line:
      messages << "ERROR: error parsing input gcp file at line " << result.line << ": "
               << result.reason << '\n';
      diagnostics << malformed_line_words(result, context, head.head(), skip_lines) << '\n';
      return kExitMalformedLine;
    case ThinOutcome::out_of_memory:
      messages << kTooLarge;
      return kExitTooLarge;
    case ThinOutcome::write_failed:
      // A reader that stopped reading (`gridsift big.gcp 2 - | head -1`) ends
      // the run as it ends other tools whose SIGPIPE is ignored: quietly.
      if (output.last_error() == std::errc::broken_pipe) return kExitWriteError;
      messages << kWriteError;
      report_reason(diagnostics, output_text, output.last_error());
      return kExitWriteError;
    case ThinOutcome::unreadable:
    case ThinOutcome::irregular_grid:
    case ThinOutcome::done:
      break;
  }
  messages << kReadError;
  if (!decoded.failure().empty()) {
    diagnostics << "gridsift: " << input_text << ": " << decoded.failure() << '\n';
  } else if (input.error() != 0) {
    report_reason(diagnostics, input_text, std::error_code(input.error(), std::generic_category()));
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
  summary.counts.points = result.points;
  summary.counts.row_width = result.row_width;
  summary.counts.complete_rows = result.complete_rows;
  summary.counts.incomplete_row_points = result.incomplete_row_points;
  if (!output_text.empty()) {
    summary.counts.kept_columns = result.kept_columns;
    summary.counts.kept_rows = result.kept_rows;
    summary.counts.kept_points = result.kept_points;
    summary.output_bytes = result.output_bytes;
  }
  summary.seconds = seconds;
  return summary;
}

void write_summary(std::ostream& diagnostics, Options::Stats stats, const RunSummary& summary) {
  if (stats == Options::Stats::human) diagnostics << human_summary(summary);
  if (stats == Options::Stats::json) diagnostics << json_summary(summary);
}

// The warning for rows that the column-0 points break; see first_row_break.
std::string row_break_warning(const ThinResult& result, const std::string& input_text) {
  const std::uint64_t index = result.row_break.index;
  const std::uint64_t width = result.row_width;
  const std::uint64_t row = width == 0 ? 0 : index / width;
  std::string what;
  if (result.row_break.kind == RowBreak::Kind::row_ends_early) {
    what = "row " + std::to_string(row) + " ends after " + std::to_string(index % width) + " of " +
           std::to_string(width) + " points";
  } else {
    what = "row " + std::to_string(row) + " starts at column " +
           std::to_string(result.row_break_column);
  }
  return "gridsift: " + input_text + ": warning: line " + std::to_string(result.row_break_line) +
         ": " + what +
         "; points are taken by position, so the output is not a regular grid (see --check)";
}

// The end of a check: status 0 and the summary for a regular grid, status 7
// and the first point off its place, or the last row's shortfall, for
// another; a failure to read or parse as in any run.
int report_check(const ThinResult& result, std::ostream& messages, std::ostream& diagnostics,
                 const HintContext& context, const HeadKeepingSource& head,
                 std::uint64_t skip_lines, const InputFile& input, const DecodedInput& decoded,
                 Options::Stats stats, double seconds) {
  const std::string where = "gridsift: " + context.input + ":";
  if (result.outcome == ThinOutcome::irregular_grid) {
    messages << kNotRegular;
    diagnostics << where << result.line << ": column " << result.misplaced.column << " where "
                << result.misplaced.expected << " was expected\n";
    return kExitIrregularGrid;
  }
  if (result.outcome != ThinOutcome::done) {
    OutputFile none;
    return report_failure(result, messages, diagnostics, context, head, skip_lines, input, decoded,
                          none);
  }
  if (result.incomplete_row_points > 0) {
    messages << kNotRegular;
    diagnostics << where << skip_lines + result.points << ": the last row has "
                << result.incomplete_row_points << " of " << result.row_width << " points\n";
    return kExitIrregularGrid;
  }
  write_summary(diagnostics, stats == Options::Stats::none ? Options::Stats::human : stats,
                summary_of(result, context.input, std::string(), seconds));
  return kExitSuccess;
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

namespace {

// What a failure that escapes the run's steps (an exception) is reported
// with: where messages go and the output as typed, once known.
struct RunState {
  std::ostream* messages;
  std::string output_text;
};

// Where the last-resort handler writes its message: standard output, or
// standard error when the points go to standard output.
std::atomic<bool> messages_on_standard_error{false};

// At most this many workers: more than twice what the machine runs at once
// would only cost memory and thread starts.
unsigned worker_threads(unsigned asked) {
  const unsigned hardware = std::max(1U, std::thread::hardware_concurrency());
  return std::min(asked, 2 * hardware);
}

int run_steps(const std::vector<std::string>& arguments, std::ostream& standard_messages,
              std::ostream& diagnostics, bool show_progress, RunState& state) {
  const auto started = std::chrono::steady_clock::now();
  // Arguments: options, then input, step and output (the input alone for a
  // check).
  Options options;
  const std::string option_error = parse_command_line(arguments, options);
  // With the points on standard output, nothing else may reach it.
  const bool writes_standard_output =
      options.positionals.size() >= 3 && options.positionals[2] == kStandardStream;
  std::ostream& messages = writes_standard_output ? diagnostics : standard_messages;
  state.messages = &messages;
  messages_on_standard_error.store(writes_standard_output);
  if (!option_error.empty()) {
    messages << option_error << '\n';
    return kExitBadArguments;
  }
  if (options.help || options.version) {
    // Asked for, they are the run's output.
    standard_messages << (options.help ? help_text() : version_text());
    return kExitSuccess;
  }
  const std::vector<std::string>& args = options.positionals;
  const bool reads_standard_input = !args.empty() && args[0] == kStandardStream;
  if (options.check) {
    if (args.empty()) {
      messages << kUsage;
      return kExitBadArguments;
    }
    if (args.size() > 1) {
      messages << kCheckTakesInputOnly;
      return kExitBadArguments;
    }
  } else if (args.size() < 2 || (reads_standard_input && args.size() < 3)) {
    messages << kUsage;
    return kExitBadArguments;
  }
  const std::string& input_text = args[0];
  const std::string step_text = options.check ? std::string() : args[1];
  const std::int32_t step = options.check ? 2 : convert_step(step_text);
  if (step <= 1) {
    messages << "ERROR: wrong step " << step_text << ", must be greater than 1\n";
    return kExitBadArguments;
  }

  // Read: the input, opened before the output is touched. A directory opens
  // on some systems and fails only when read, so it is refused here.
  InputFile input;
  const std::filesystem::path input_path = path_from_argument(input_text);
  if (reads_standard_input) {
    input.open_standard_input();
  } else {
    std::error_code input_error = input_path_error(input_path);
    if (input_error || !input.open(input_path)) {
      if (!input_error) input_error = std::error_code(input.error(), std::generic_category());
      messages << kReadError;
      report_reason(diagnostics, input_text, input_error);
      return kExitReadError;
    }
  }
  // A compressed input is read as the text it holds, whatever its name.
  DecodedInput decoded(input);
  if (!decoded.open()) {
    messages << kReadError;
    if (!decoded.failure().empty()) {
      diagnostics << "gridsift: " << input_text << ": " << decoded.failure() << '\n';
    } else {
      report_reason(diagnostics, input_text,
                    std::error_code(input.error(), std::generic_category()));
    }
    return kExitReadError;
  }

  ThinSettings settings;
  settings.row_step = options.row_step != 0 ? options.row_step : static_cast<std::uint64_t>(step);
  settings.column_step =
      options.column_step != 0 ? options.column_step : static_cast<std::uint64_t>(step);
  settings.skip_lines = options.skip_lines;
  settings.threads = worker_threads(options.threads);
  settings.real_format = options.real_format;
  settings.check_only = options.check;
  settings.keep_edges = options.keep_edges;
  std::uint64_t input_size = 0;
  if (!decoded.size(input_size)) input_size = 0;
  const auto seconds_so_far = [&started] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };

  if (options.check) {
    // Read and check the whole input; nothing is written.
    ProgressMeter progress(input_size, show_progress ? &diagnostics : nullptr);
    settings.on_written = [&progress](std::uint64_t bytes, std::uint64_t lines) {
      progress.advance(bytes, lines);
    };
    DiscardingSink sink;
    HeadKeepingSource source(decoded);
    ThinResult result = thin_stream(source, sink, settings);
    progress.finish();
    if (!input_is_whole(result, decoded)) result.outcome = ThinOutcome::unreadable;
    return report_check(result, messages, diagnostics, {input_text, step_text, std::string()},
                        source, settings.skip_lines, input, decoded, options.stats,
                        seconds_so_far());
  }

  // Write: the output, which must not be the input.
  const std::string output_text =
      args.size() >= 3 ? args[2] : default_output_path(input_text, step_text);
  const std::filesystem::path output_path = path_from_argument(output_text);
  state.output_text = output_text;
  // Compressed by --compress, or else by the output's name.
  const Compression compression = options.compress != Compression::none ? options.compress
                                  : writes_standard_output              ? Compression::none
                                                           : compression_of_name(output_text);
  if (!can_write(compression)) {
    messages << "ERROR: cannot write " << name_of(compression)
             << " output: name it .gz, .zst or .xz, or write it plain\n";
    return kExitBadArguments;
  }
  int level = levels_of(compression).standard;
  if (options.compress_level >= 0) {
    const LevelRange range = levels_of(compression);
    if (compression == Compression::none) {
      messages << "ERROR: --compress-level needs a compressed output (.gz, .zst, .xz or "
                  "--compress)\n";
      return kExitBadArguments;
    }
    if (options.compress_level < range.lowest || options.compress_level > range.highest) {
      messages << "ERROR: wrong value " << options.compress_level
               << " for --compress-level, must be " << range.lowest << " to " << range.highest
               << " for " << name_of(compression) << '\n';
      return kExitBadArguments;
    }
    level = options.compress_level;
  }
  // Checked before the output is prepared: a device written directly, or an
  // output written in place, would be the input. A standard stream is
  // compared by the file it is open on.
  bool output_is_input = false;
  if (reads_standard_input && writes_standard_output) {
    output_is_input = standard_streams_share_a_file();
  } else if (reads_standard_input) {
    output_is_input = stream_names_file(StandardStream::input, output_path);
  } else if (writes_standard_output) {
    output_is_input = stream_names_file(StandardStream::output, input_path);
  } else {
    output_is_input = names_same_file(input_path, output_path);
  }
  if (output_is_input) {
    messages << kOutputIsInput;
    return kExitWriteError;
  }
  // Until commit() the points go to a temporary file (see output_file.h), so
  // every failure below leaves an existing output as it was.
  OutputFile output;
  output.set_sync(options.sync);
  std::error_code why;
  const bool opened =
      writes_standard_output ? output.open_standard_output(why) : output.open(output_path, why);
  if (!opened) {
    messages << kWriteError;
    report_reason(diagnostics, output_text, why);
    return kExitWriteError;
  }

  // Parse, select, format and write, block by block; a terminal sees how
  // far the run has come, and the line is gone before any message.
  ProgressMeter progress(input_size, show_progress ? &diagnostics : nullptr);
  settings.on_written = [&progress](std::uint64_t bytes, std::uint64_t lines) {
    progress.advance(bytes, lines);
  };
  OutputSink sink(output);
  HeadKeepingSource source(decoded);
  ThinResult result;
  if (compression == Compression::none) {
    result = thin_stream(source, sink, settings);
  } else {
    // The text is compressed chunk by chunk, on threads of the sink's own.
    CompressingSink compressing(sink, compression, level, settings.threads);
    result = thin_stream(source, compressing, settings);
    if (result.outcome == ThinOutcome::done && !compressing.finish()) {
      result.outcome = ThinOutcome::write_failed;
    }
    result.output_bytes = compressing.compressed_bytes();
  }
  progress.finish();
  if (!input_is_whole(result, decoded)) result.outcome = ThinOutcome::unreadable;
  if (result.outcome != ThinOutcome::done) {
    output.discard();
    return report_failure(result, messages, diagnostics, {input_text, step_text, output_text},
                          source, settings.skip_lines, input, decoded, output);
  }
  if (!output.commit(why)) {
    messages << kWriteError;
    report_reason(diagnostics, output_text, why);
    return kExitWriteError;
  }
  if (result.row_break.kind != RowBreak::Kind::none) {
    diagnostics << row_break_warning(result, input_text) << '\n';
  }
  write_summary(diagnostics, options.stats,
                summary_of(result, input_text, output_text, seconds_so_far()));
  return kExitSuccess;
}

}  // namespace

int run(const std::vector<std::string>& arguments, std::ostream& messages,
        std::ostream& diagnostics, bool show_progress) {
  RunState state{&messages, std::string()};
  // The output file is discarded as the exception leaves the steps: no
  // temporary file is left behind.
  try {
    return run_steps(arguments, messages, diagnostics, show_progress, state);
  } catch (const std::bad_alloc&) {
    *state.messages << kTooLarge;
    return kExitTooLarge;
  } catch (const std::system_error& error) {
    *state.messages << kWriteError;
    if (!state.output_text.empty()) report_reason(diagnostics, state.output_text, error.code());
    return kExitWriteError;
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
