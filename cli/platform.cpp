#include "cli/platform.h"

#include <system_error>

#include "cli/windows_api.h"

#ifdef _WIN32
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace gridsift {
namespace {

// The arguments after the program name, as the C runtime hands them over.
std::vector<std::string> narrow_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#ifdef _WIN32
std::string utf8_from_wide(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string result(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

// Volume serial number and file index: what tells two files apart on Windows,
// where stat() reports no inode numbers.
bool file_identity(const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
  // No access rights are asked for, so an open file or a directory can be
  // examined too; backup semantics are what opening a directory needs.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  return known;
}
#endif

}  // namespace

#ifdef _WIN32
std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return narrow_arguments(argc, argv);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

bool standard_error_is_terminal() {
  // Only a console has a console mode; a redirected handle has none.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  BY_HANDLE_FILE_INFORMATION first{};
  BY_HANDLE_FILE_INFORMATION second{};
  if (!file_identity(a, first) || !file_identity(b, second)) return false;
  return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

#else

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return narrow_arguments(argc, argv);
}

bool standard_error_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

#endif

std::filesystem::path path_from_argument(const std::string& text) {
  return std::filesystem::u8path(text);
}

}  // namespace gridsift
