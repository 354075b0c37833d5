#include "cli/platform.h"

#include <system_error>

#include "cli/windows_api.h"

#ifdef _WIN32
#include <shellapi.h>
#else
#include <sys/stat.h>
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

// A file's identity: the volume and the file's number on it; `known` false
// when it is no regular file or cannot be examined.
struct FileIdentity {
  bool known = false;
  unsigned long long volume = 0;
  unsigned long long index = 0;
};

bool same_file(const FileIdentity& a, const FileIdentity& b) {
  return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

#ifdef _WIN32
FileIdentity identity_of_handle(HANDLE handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
    return identity;
  }
  identity.known = true;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return identity;
}

FileIdentity identity_of_stream(StandardStream stream) {
  return identity_of_handle(
      ::GetStdHandle(stream == StandardStream::input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
}

FileIdentity identity_of_path(const std::filesystem::path& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return FileIdentity{};
  const FileIdentity identity = identity_of_handle(handle);
  ::CloseHandle(handle);
  return identity;
}
#else
FileIdentity identity_of_status(int result, const struct stat& status) {
  FileIdentity identity;
  if (result != 0 || !S_ISREG(status.st_mode)) return identity;
  identity.known = true;
  identity.volume = static_cast<unsigned long long>(status.st_dev);
  identity.index = static_cast<unsigned long long>(status.st_ino);
  return identity;
}

FileIdentity identity_of_stream(StandardStream stream) {
  struct stat status {};
  const int result =
      ::fstat(stream == StandardStream::input ? STDIN_FILENO : STDOUT_FILENO, &status);
  return identity_of_status(result, status);
}

FileIdentity identity_of_path(const std::filesystem::path& path) {
  struct stat status {};
  const int result = ::stat(path.c_str(), &status);
  return identity_of_status(result, status);
}
#endif

}  // namespace

bool stream_names_file(StandardStream stream, const std::filesystem::path& path) {
  return same_file(identity_of_stream(stream), identity_of_path(path));
}

bool names_standard_output(const std::filesystem::path& path) {
#ifdef _WIN32
  return stream_names_file(StandardStream::output, path);
#else
  struct stat output {};
  struct stat named {};
  return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &named) == 0 &&
         output.st_dev == named.st_dev && output.st_ino == named.st_ino;
#endif
}

bool standard_streams_share_a_file() {
  return same_file(identity_of_stream(StandardStream::input),
                   identity_of_stream(StandardStream::output));
}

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

std::filesystem::path case_folded(const std::filesystem::path& path) {
#ifdef _WIN32
  // The system's own upper-case table, as its file systems compare names.
  std::wstring text = path.native();
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return std::filesystem::path(text);
#else
  return path;
#endif
}

}  // namespace gridsift
