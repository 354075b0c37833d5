// What the tool needs from the operating system, on Windows.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "system/system.h"
#include "system/windows_api.h"
// After windows.h, whose types it uses.
#include <shellapi.h>

namespace gridsift::system {
namespace fs = std::filesystem;
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A Windows error as the C library's error number where there is one, so
// that the reason reads as it does on other systems ("No such file or
// directory", not "Path not found").
std::error_code windows_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_FILE_TOO_LARGE:
      return std::make_error_code(std::errc::file_too_large);
    case ERROR_TOO_MANY_OPEN_FILES:
      return std::make_error_code(std::errc::too_many_files_open);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return std::make_error_code(std::errc::broken_pipe);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

std::error_code last_error() {
  return windows_error(::GetLastError());
}

HANDLE native(NativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::error_code open_file(const fs::path& path, DWORD access, DWORD share, DWORD disposition,
                          NativeHandle& handle) {
  const HANDLE opened = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_error();
  handle = reinterpret_cast<NativeHandle>(opened);
  return {};
}

// Errors another process's hold on the target gives while it replaces or
// reads it: worth waiting out.
bool is_contention(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// Opens `path` with no access rights asked for, so that an open file or a
// directory can be examined too (backup semantics are what opening a
// directory needs).
HANDLE open_to_examine(const fs::path& path) {
  return ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Volume serial number and file index: what tells two files apart on
// Windows, where stat() reports no inode numbers. Only a file on a disk has
// them.
FileIdentity identity_of_handle(HANDLE handle) {
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
    return identity;
  }
  identity.known = true;
  identity.regular = true;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return identity;
}

std::string utf8_from_wide(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::string();
  std::string result(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

std::error_code open_for_reading(const fs::path& path, NativeHandle& handle) {
  return open_file(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, handle);
}

NativeHandle standard_input() {
  return reinterpret_cast<NativeHandle>(::GetStdHandle(STD_INPUT_HANDLE));
}

std::error_code read_some(NativeHandle handle, char* data, std::size_t size, std::size_t& got) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD done = 0;
  if (::ReadFile(native(handle), data, chunk, &done, nullptr)) {
    got = done;
    return {};
  }
  // A pipe whose writer has gone ends so.
  const DWORD error = ::GetLastError();
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
    got = 0;
    return {};
  }
  return windows_error(error);
}

void enlarge_pipe(NativeHandle) {}

std::error_code examine(const fs::path& path, TargetStatus& status) {
  status = TargetStatus{};
  // No access rights asked for: an open file or a device can be examined.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return {};
    // A directory needs backup semantics to be opened: it is no file to write.
    if (error == ERROR_ACCESS_DENIED && fs::is_directory(path)) {
      return std::make_error_code(std::errc::is_a_directory);
    }
    return windows_error(error);
  }
  const bool disk = ::GetFileType(handle) == FILE_TYPE_DISK && !path.filename().empty();
  ::CloseHandle(handle);
  status.kind = disk ? Kind::regular : Kind::other;
  return {};
}

std::error_code examine_link(const fs::path& /*link*/, LinkPlace& place) {
  // No folder is sticky: who may put a link in a folder is its access
  // control list's say, as for any other file there.
  place = LinkPlace{};
  return {};
}

std::error_code open_existing(const fs::path& path, NativeHandle& handle) {
  return open_file(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, handle);
}

std::error_code open_direct(const fs::path& path, NativeHandle& handle) {
  return open_file(path, GENERIC_WRITE, kShareAll, OPEN_EXISTING, handle);
}

std::error_code duplicate_descriptor(int /*descriptor*/, NativeHandle& handle) {
  // Only standard output is named so on Windows.
  const HANDLE process = ::GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return last_error();
  }
  handle = reinterpret_cast<NativeHandle>(copy);
  return {};
}

std::error_code create_new(const fs::path& path, bool /*private_mode*/, NativeHandle& handle) {
  // Shared for deletion, so that an interruption can remove it while open.
  return open_file(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                   CREATE_NEW, handle);
}

std::error_code write_some(NativeHandle handle, const char* data, std::size_t size,
                           std::size_t& written) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD done = 0;
  if (!::WriteFile(native(handle), data, chunk, &done, nullptr)) return last_error();
  written = done;
  return {};
}

std::error_code write_some_at(NativeHandle handle, const char* data, std::size_t size,
                              std::uint64_t offset, std::size_t& written) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD done = 0;
  if (!::WriteFile(native(handle), data, chunk, &done, &at)) return last_error();
  written = done;
  return {};
}

std::error_code write_some_at(NativeHandle handle, const WritePiece* pieces, std::size_t count,
                              std::uint64_t offset, std::size_t& written) {
  for (std::size_t k = 0; k < count; ++k) {
    if (pieces[k].size != 0)
      return write_some_at(handle, pieces[k].data, pieces[k].size, offset, written);
  }
  written = 0;
  return {};
}

std::error_code cut(NativeHandle handle, std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(native(handle), end, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(native(handle))) {
    return last_error();
  }
  return {};
}

std::error_code read_at(NativeHandle handle, char* data, std::size_t size, std::uint64_t offset,
                        std::size_t& got) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD done = 0;
  if (::ReadFile(native(handle), data, chunk, &done, &at)) {
    got = done;
    return {};
  }
  if (::GetLastError() == ERROR_HANDLE_EOF) {
    got = 0;
    return {};
  }
  return last_error();
}

std::error_code size_of(NativeHandle handle, std::uint64_t& size) {
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(native(handle), &length)) return last_error();
  size = static_cast<std::uint64_t>(length.QuadPart);
  return {};
}

std::error_code lock(NativeHandle handle) {
  OVERLAPPED whole{};
  if (::LockFileEx(native(handle), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    return {};
  }
  const DWORD error = ::GetLastError();
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? std::error_code()
                                                                         : windows_error(error);
}

void start_write_back(NativeHandle, std::uint64_t, std::uint64_t) {}

std::error_code flush(NativeHandle handle) {
  return ::FlushFileBuffers(native(handle)) ? std::error_code() : last_error();
}

bool is_regular(NativeHandle handle) {
  return ::GetFileType(native(handle)) == FILE_TYPE_DISK;
}

std::error_code give_attributes(NativeHandle, const TargetStatus&) {
  return {};  // a new file takes its directory's access rules
}

std::error_code empty(NativeHandle handle) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(native(handle), start, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(native(handle))) {
    return last_error();
  }
  return {};
}

std::error_code close(NativeHandle handle) {
  return ::CloseHandle(native(handle)) ? std::error_code() : last_error();
}

std::error_code replace(const fs::path& temporary, const fs::path& target) {
  // Another process may hold the target open or be replacing it at this very
  // moment (another run writing the same output): wait that out, growing
  // the waits, for about a second in all.
  DWORD wait = 1;
  for (DWORD waited = 0;; waited += wait, wait *= 2) {
    if (::MoveFileExW(temporary.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return {};
    }
    const DWORD error = ::GetLastError();
    if (!is_contention(error) || waited >= 1000) return windows_error(error);
    ::Sleep(wait);
  }
}

void remove(const fs::path& path) {
  ::DeleteFileW(path.c_str());
}

std::error_code create_unnamed(const fs::path& /*directory*/, const fs::path& name,
                               std::FILE*& file) {
  const HANDLE handle =
      ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return std::make_error_code(std::errc::too_many_files_open);
  }
  file = ::_fdopen(fd, "w+b");
  if (file != nullptr) return {};
  ::_close(fd);
  return std::make_error_code(std::errc::too_many_files_open);
}

fs::path temporary_directory() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return fs::path(L".");
  return fs::path(std::wstring(buffer, length));
}

int named_descriptor(const fs::path& /*path*/) {
  return -1;
}

fs::path::string_type shortened_name(fs::path::string_type name, std::size_t length) {
  if (name.size() > length) {
    name.resize(length);
    if (name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();  // half a pair
  }
  return name;
}

std::uint64_t process_id() {
  return ::GetCurrentProcessId();
}

std::uint64_t files_left_to_open(std::uint64_t enough) {
  return enough;
}

namespace {

InterruptionHandler interruption_handler = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    if (interruption_handler(static_cast<int>(event) + 1)) return TRUE;  // ends as completed
    // Ended here with the status Windows' own handler gives, not left to
    // the next handler: Wine's ends the process with status 0, a success.
    ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  }
  return FALSE;
}

}  // namespace

bool interruption_has_its_own_thread() {
  return true;
}

void on_interruptions(InterruptionHandler handler) {
  interruption_handler = handler;
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void end_by(int /*interruption*/) {
  ::TerminateProcess(::GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
}

void wait_for_the_end() {
  for (;;) ::Sleep(1000);
}

void set_thread_stack_size(std::size_t /*bytes*/) {
  // A thread's stack is reserved as the executable says, set when it is
  // linked; the pages are committed only as they are used.
}

void sleep_a_millisecond() {
  ::Sleep(1);
}

void remove_at_once(const PathChar* path) {
  ::DeleteFileW(path);  // opened with FILE_SHARE_DELETE: gone when closed
}

void empty_at_once(NativeHandle handle) {
  LARGE_INTEGER start{};
  if (::SetFilePointerEx(native(handle), start, nullptr, FILE_BEGIN))
    ::SetEndOfFile(native(handle));
}

void write_to_standard_error(const char* data, std::size_t size) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), data, static_cast<DWORD>(size), &written, nullptr);
}

FileIdentity identity_of(const fs::path& path) {
  const HANDLE handle = open_to_examine(path);
  if (handle == INVALID_HANDLE_VALUE) return FileIdentity{};
  const FileIdentity identity = identity_of_handle(handle);
  ::CloseHandle(handle);
  return identity;
}

FileIdentity identity_of(StandardStream stream) {
  return identity_of_handle(
      ::GetStdHandle(stream == StandardStream::input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE));
}

std::filesystem::path case_folded(const std::filesystem::path& path) {
  // The system's own upper-case table, as its file systems compare names.
  std::wstring text = path.native();
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return std::filesystem::path(text);
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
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

bool asks_for_help(const std::string& argument) {
  return argument == "/?";
}

bool is_path_separator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

std::string quoted_for_shell(const std::string& text) {
  return "\"" + text + "\"";
}

std::string utf16_conversion_command(const std::string& file) {
  return "in PowerShell: Get-Content " + file + " | Set-Content -Encoding utf8 utf8.gcp";
}

}  // namespace gridsift::system
