#include "cli/reason.h"

#include <cerrno>
#include <ostream>

namespace gridsift {

std::error_code last_system_error() {
  const int error = errno;
  // errno values are the C library's, on Windows too, so their category is
  // the generic one; the system category there means Windows error codes.
  return error == 0 ? std::error_code() : std::error_code(error, std::generic_category());
}

std::error_code input_path_error(const std::filesystem::path& path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    return std::make_error_code(std::errc::is_a_directory);
  }
  return std::error_code();
}

void report_reason(std::ostream& diagnostics, std::string_view path_text, std::error_code error) {
  if (!error) return;
  diagnostics << "gridsift: " << path_text << ": " << error.message() << '\n';
}

}  // namespace gridsift
