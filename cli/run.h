// The gridsift run: check the arguments, open the input and the output, thin
// the grid block by block (read, parse, select, format, write), put the output
// in place. Tests call run() in-process; main() only forwards to it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/exit_status.h"
#include "cli/request.h"

namespace gridsift {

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
