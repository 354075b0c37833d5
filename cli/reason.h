// The system's reason for a failed file operation, shown as a second line on
// standard error after the one-line message on standard output.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <system_error>

namespace gridsift {

// The reason `path` cannot be read as an input file that shows before opening
// it: a directory gives "Is a directory" (opening one succeeds on Linux and
// fails for another reason on Windows). Empty otherwise, whether the path
// exists or not: opening it tells the rest.
std::error_code input_path_error(const std::filesystem::path& path);

// Writes "gridsift: PATH: REASON" and a line end to `diagnostics`, PATH as
// the user typed it and REASON the system's text for `error`. Writes nothing
// when `error` is empty: no reason is better than a wrong one.
void report_reason(std::ostream& diagnostics, std::string_view path_text, std::error_code error);

}  // namespace gridsift
