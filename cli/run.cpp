#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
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
constexpr const char kTryHelp[] = "Try 'gridsift --help' for more information.\n";
// How several files are thinned in one run, for the hint on a step that
// names a file; empty while there is no such form.
constexpr const char kManyFilesForm[] = "";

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
                   std::uint64_t skip_lines, const InputFile& input, const OutputFile& output) {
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
  if (input.error() != 0) {
    report_reason(diagnostics, input_text, std::error_code(input.error(), std::generic_category()));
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
  summary.counts.points = result.points;
  summary.counts.row_width = result.row_width;
  summary.counts.complete_rows = result.complete_rows;
  summary.counts.incomplete_row_points = result.incomplete_row_points;
  summary.loose_lines = result.loose_lines;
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
  return input_text + ": warning: line " + std::to_string(result.row_break_line) + ": " + what +
         "; points are taken by position, so the output is not a regular grid (see --check)";
}

// The warning for lines read with a loose separator, the first of them
// quoted.
std::string loose_line_warning(const ThinResult& result, const std::string& input_text) {
  const LooseLine& first = result.first_loose;
  const std::uint64_t count = result.loose_lines;
  return input_text + ":" + std::to_string(result.first_loose_line) + ": warning: " + "\"" +
         shown(first.text) + "\" was read as two values, " + shown(first.before) + " and " +
         shown(first.after) + "; " + std::to_string(count) + (count == 1 ? " line" : " lines") +
         " like it in all (--strict refuses " + (count == 1 ? "it)" : "them)");
}

// `count` with a comma between groups of three digits: 2,304.
std::string grouped(std::uint64_t count) {
  std::string digits = std::to_string(count);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// The note for kept reals the default six significant digits rounded.
std::string rounding_note(const RoundingTally& rounding) {
  char change[32];
  std::snprintf(change, sizeof change, "%.3g", rounding.largest_change);
  return "note: " + grouped(rounding.values) +
         (rounding.values == 1 ? " kept value had" : " kept values had") +
         " more than 6 significant digits and " + (rounding.values == 1 ? "was" : "were") +
         " rounded (largest change " + change +
         "); --precision round-trip or --decimals N keeps them";
}

// The end of a check: status 0 and the summary for a regular grid, status 7
// and the first point off its place, or the last row's shortfall, for
// another; a failure to read or parse as in any run.
int report_check(const ThinResult& result, std::ostream& messages, std::ostream& diagnostics,
                 const HintContext& context, const HeadKeepingSource& head,
                 std::uint64_t skip_lines, const InputFile& input, Options::Stats stats,
                 double seconds) {
  const std::string where = "gridsift: " + context.input + ":";
  if (result.outcome == ThinOutcome::irregular_grid) {
    messages << kNotRegular;
    diagnostics << where << result.line << ": column " << result.misplaced.column << " where "
                << result.misplaced.expected << " was expected\n";
    return kExitIrregularGrid;
  }
  if (result.outcome != ThinOutcome::done) {
    OutputFile none;
    return report_failure(result, messages, diagnostics, context, head, skip_lines, input, none);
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

// A usage error: the message, then on standard error what may have been
// meant (`hint`, when there is one) and where to read more, as GNU tools
// end theirs.
int usage_error(std::ostream& messages, std::ostream& diagnostics, const std::string& message,
                const std::string& hint = std::string()) {
  messages << message;
  if (!hint.empty()) diagnostics << "gridsift: " << hint << '\n';
  diagnostics << kTryHelp;
  return kExitBadArguments;
}

// The hint for a step that names an existing file or folder: a pattern such
// as 20*.gcp that expanded to several files puts a file where the step goes.
std::string step_names_a_file_hint(const std::string& step_text,
                                   const std::filesystem::path& path) {
  std::error_code ignored;
  const bool folder = std::filesystem::is_directory(path, ignored);
  std::string hint = "\"" + step_text + "\" is a " + (folder ? "folder" : "file") +
                     ", not a step: did a pattern expand to several files?";
  if (kManyFilesForm[0] != '\0')
    hint += std::string(" Several files are thinned with ") + kManyFilesForm;
  return hint;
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
    const std::string nearest =
        options.unknown_option.empty() ? std::string() : nearest_option(options.unknown_option);
    return usage_error(messages, diagnostics, option_error + '\n',
                       nearest.empty() ? std::string() : "did you mean --" + nearest + "?");
  }
  if (options.help || options.version) {
    // Asked for, they are the run's output.
    standard_messages << (options.help ? help_text() : version_text());
    return kExitSuccess;
  }
  // Warnings and notes, which --quiet leaves out: one line each.
  const auto warn = [&diagnostics, &options](const std::string& line) {
    if (!options.quiet) diagnostics << "gridsift: " << line << '\n';
  };
  const std::vector<std::string>& args = options.positionals;
  const bool reads_standard_input = !args.empty() && args[0] == kStandardStream;
  if (options.check) {
    if (args.empty()) return usage_error(messages, diagnostics, kUsage);
    if (args.size() > 1) return usage_error(messages, diagnostics, kCheckTakesInputOnly);
  } else if (args.size() < 2) {
    return usage_error(messages, diagnostics, kUsage);
  } else if (reads_standard_input && args.size() < 3) {
    return usage_error(messages, diagnostics, kUsage,
                       "reading standard input needs an output name (- for standard output)");
  }
  const std::string& input_text = args[0];
  const std::string step_text = options.check ? std::string() : args[1];
  const std::int32_t step = options.check ? 2 : convert_step(step_text);
  // A step with characters after its number is read as the number, unless
  // the text names a file or folder, which cannot be meant as a step.
  const bool step_has_rest = !options.check && step_prefix_length(step_text) < step_text.size();
  std::error_code ignored;
  if (step_has_rest && std::filesystem::exists(path_from_argument(step_text), ignored)) {
    return usage_error(messages, diagnostics,
                       "ERROR: wrong step " + step_text + ", must be greater than 1\n",
                       step_names_a_file_hint(step_text, path_from_argument(step_text)));
  }
  if (step <= 1) {
    return usage_error(messages, diagnostics,
                       "ERROR: wrong step " + step_text + ", must be greater than 1\n");
  }
  if (step_has_rest) {
    warn("warning: the step \"" + step_text + "\" was read as " + std::to_string(step));
  }
  if (!options.check && args.size() > 3) {
    const std::size_t extra = args.size() - 3;
    std::string line = "warning: " + std::to_string(extra) +
                       (extra == 1 ? " argument after the output was ignored:"
                                   : " arguments after the output were ignored:");
    for (std::size_t i = 3; i < args.size(); ++i) line += " \"" + args[i] + "\"";
    warn(line);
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

  ThinSettings settings;
  settings.row_step = options.row_step != 0 ? options.row_step : static_cast<std::uint64_t>(step);
  settings.column_step =
      options.column_step != 0 ? options.column_step : static_cast<std::uint64_t>(step);
  settings.skip_lines = options.skip_lines;
  settings.threads = worker_threads(options.threads);
  settings.real_format = options.real_format;
  settings.check_only = options.check;
  settings.keep_edges = options.keep_edges;
  // Only the default's rounding is named, and only where it can be read.
  settings.tally_rounding =
      !options.check && !options.precision_given && !options.decimals_given && !options.quiet;
  std::uint64_t input_size = 0;
  if (!input.size(input_size)) input_size = 0;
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
    HeadKeepingSource source(input);
    const ThinResult result = thin_stream(source, sink, settings);
    progress.finish();
    if (result.outcome == ThinOutcome::done && result.points == 0) {
      warn(input_text + ": warning: the input holds no points: the grid is empty");
    }
    if (result.outcome == ThinOutcome::done && result.loose_lines > 0) {
      warn(loose_line_warning(result, input_text));
    }
    return report_check(result, messages, diagnostics, {input_text, step_text, std::string()},
                        source, settings.skip_lines, input, options.stats, seconds_so_far());
  }

  // Write: the output, which must not be the input.
  const std::string output_text =
      args.size() >= 3 ? args[2] : default_output_path(input_text, step_text);
  const std::filesystem::path output_path = path_from_argument(output_text);
  state.output_text = output_text;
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
  HeadKeepingSource source(input);
  const ThinResult result = thin_stream(source, sink, settings);
  progress.finish();
  if (result.outcome != ThinOutcome::done) {
    output.discard();
    return report_failure(result, messages, diagnostics, {input_text, step_text, output_text},
                          source, settings.skip_lines, input, output);
  }
  // An empty result that replaces a file with lines in it is most likely a
  // failed command upstream (zcat of a missing file): said before the file
  // is gone.
  std::string emptied;
  if (result.output_bytes == 0 && !writes_standard_output) {
    std::error_code ignored_error;
    if (std::filesystem::is_regular_file(output_path, ignored_error) &&
        std::filesystem::file_size(output_path, ignored_error) > 0) {
      emptied = std::string(result.points == 0 ? "the input held no points" : "no point was kept") +
                "; " + output_text + " (" + std::to_string(lines_in_file(output_path)) +
                " lines before) is now empty";
    }
  }
  if (!output.commit(why)) {
    messages << kWriteError;
    report_reason(diagnostics, output_text, why);
    return kExitWriteError;
  }
  if (result.loose_lines > 0) warn(loose_line_warning(result, input_text));
  if (!emptied.empty()) warn("warning: " + emptied);
  if (result.row_break.kind != RowBreak::Kind::none) warn(row_break_warning(result, input_text));
  if (result.rounding.values > 0) warn(rounding_note(result.rounding));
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
