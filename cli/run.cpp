#include "cli/run.h"

#include <algorithm>
#include <atomic>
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
#include "cli/platform.h"
#include "cli/progress.h"
#include "cli/reason.h"
#include "pipeline/pipeline.h"
#include "pointfile/numbers.h"

namespace gridsift {
namespace {

constexpr const char kUsage[] = "Usage: gridsift input.gcp step [output.gcp]\n";
constexpr const char kReadError[] = "ERROR: error reading input gcp file\n";
constexpr const char kWriteError[] = "ERROR: error writing output gcp file\n";
constexpr const char kOutputIsInput[] = "ERROR: output gcp file is the input gcp file\n";
constexpr const char kTooLarge[] = "ERROR: input gcp file is too large\n";

// The input argument that names standard input, and the output argument
// that names standard output.
constexpr const char kStandardStream[] = "-";

// The output file as the data path's sink: the text arrives in large
// blocks, line ends and all, and goes to the file as it is.
class OutputSink : public ByteSink {
 public:
  explicit OutputSink(OutputFile& file) : file_(file) {}
  bool write(const char* data, std::size_t size) override { return file_.write(data, size); }

 private:
  OutputFile& file_;
};

// The message and status for a run that did not complete, and the system's
// reason where it gave one.
int report_failure(const ThinResult& result, std::ostream& messages, std::ostream& diagnostics,
                   const HintContext& context, const HeadKeepingSource& head,
                   const InputFile& input, const OutputFile& output) {
  const std::string& input_text = context.input;
  const std::string& output_text = context.output;
  switch (result.outcome) {
    case ThinOutcome::malformed_line: {
      messages << "ERROR: error parsing input gcp file at line " << result.line << ": "
               << result.reason << '\n';
      // A file of another kind fails on its first line; its first bytes say
      // what it is.
      const std::string hint =
          result.line == 1 ? wrong_file_hint(kind_of_data(head.head()), context) : std::string();
      if (!hint.empty()) diagnostics << hint << '\n';
      return kExitMalformedLine;
    }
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
    case ThinOutcome::done:
      break;
  }
  messages << kReadError;
  if (input.error() != 0) {
    report_reason(diagnostics, input_text, std::error_code(input.error(), std::generic_category()));
  }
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
  // Arguments: options, then input, step and output.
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
  if (args.size() < 2 || (reads_standard_input && args.size() < 3)) {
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
  ThinSettings settings;
  settings.row_step = static_cast<std::uint64_t>(step);
  settings.column_step = static_cast<std::uint64_t>(step);
  settings.threads = worker_threads(options.threads);
  settings.real_format = options.real_format;
  std::uint64_t input_size = 0;
  if (!input.size(input_size)) input_size = 0;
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
                          source, input, output);
  }
  if (!output.commit(why)) {
    messages << kWriteError;
    report_reason(diagnostics, output_text, why);
    return kExitWriteError;
  }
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
