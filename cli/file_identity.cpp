#include "cli/file_identity.h"

#include <system_error>

namespace gridsift {

std::filesystem::path path_from_argument(const std::string& text) {
  return std::filesystem::u8path(text);
}

bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

void remove_output_file(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return;
  if (std::filesystem::is_regular_file(target, error)) std::filesystem::remove(target, error);
}

}  // namespace gridsift
