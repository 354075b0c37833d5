// How a run ends: the exit statuses, part of the tool's interface.
#pragma once

#include <string_view>
#include <vector>

namespace gridsift {

// Every way a run can end.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitBadArguments = 1,   // usage, or a step not greater than 1
  kExitReadError = 3,      // input cannot be opened or read
  kExitWriteError = 4,     // output cannot be opened or written, or names the input
  kExitMalformedLine = 5,  // a line of the input does not parse
  kExitTooLarge = 6,       // no memory for the run
  kExitIrregularGrid = 7,  // --check: the grid is not regular
};

// The line on standard error that ends every usage error (status 1 for the
// command line itself), as GNU tools end theirs.
inline constexpr char kTryHelp[] = "Try 'gridsift --help' for more information.\n";

// One exit status as --help and the manual page's EXIT STATUS describe it.
struct ExitStatusRow {
  ExitStatus status;
  std::string_view help;    // its line in --help
  std::string_view manual;  // its paragraph in the manual page (roff)
};

// Every exit status, in the order of their values.
const std::vector<ExitStatusRow>& exit_status_table();

}  // namespace gridsift
