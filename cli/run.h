// The gridsift run: check the arguments, open the input and the output, thin
// the grid block by block (read, parse, select, format, write), put the output
// in place. Tests call run() in-process; main() only forwards to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace gridsift {

// Every way a run can end. The values are part of the tool's interface.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitBadArguments = 1,   // usage, or a step not greater than 1
  kExitReadError = 3,      // input cannot be opened or read
  kExitWriteError = 4,     // output cannot be opened or written, or names the input
  kExitMalformedLine = 5,  // a line of the input does not parse
  kExitTooLarge = 6,       // no memory for the run
  kExitIrregularGrid = 7,  // --check: the grid is not regular
};

// The output path used when none is given: the input and step texts exactly
// as typed, joined by "_" (grid.gcp and 04 give grid.gcp_04).
std::string default_output_path(const std::string& input_text, const std::string& step_text);

// Converts the step text like atoi: leading white space, an optional sign and
// the decimal digits up to the first other character; no digits give 0.
// Values beyond the 32-bit signed range clamp to its nearest end.
std::int32_t convert_step(std::string_view text);

// The characters of `text` that convert_step reads: the white space, sign
// and digits of its number; 0 when it has no digits.
std::size_t step_prefix_length(std::string_view text);

// Runs the tool on `arguments` (those after the program name): options first
// (see cli/options.h), then the positional arguments input, step and output.
// Messages go to `messages` (to `diagnostics` when the output is "-", standard
// output, so that nothing but points reaches it), each a single line; --help
// and --version always print to `messages`. The return value is the exit
// status. An unknown option or a wrong option value is kExitBadArguments;
// --help and --version print their text and succeed, touching no file. When
// the system says why the input or the output failed, a second line,
// "gridsift: PATH: REASON", goes to `diagnostics`. With `show_progress`
// (`diagnostics` is a terminal), a run that lasts more than a second shows its
// progress there on one line, erased when the run ends. An exception that
// leaves the run's steps ends it with its temporary file removed: a memory
// failure as kExitTooLarge, any other as kExitWriteError, with the system's
// reason on `diagnostics` when it gave one.
int run(const std::vector<std::string>& arguments, std::ostream& messages,
        std::ostream& diagnostics, bool show_progress = false);

// The last resort for a failure nothing else caught (std::terminate: an
// exception leaving a thread, for example): removes the temporary file,
// empties an output being rewritten in place, prints the one-line message
// (ERROR: input gcp file is too large for a memory failure, otherwise
// ERROR: error writing output gcp file) where run() prints its messages, and
// ends the process with kExitTooLarge or kExitWriteError.
[[noreturn]] void end_after_unexpected_failure() noexcept;

}  // namespace gridsift
