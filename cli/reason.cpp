#include "cli/reason.h"

#include <ostream>

namespace gridsift {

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
