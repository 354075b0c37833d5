#include "cli/output_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

#include "cli/windows_api.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gridsift {
namespace fs = std::filesystem;
namespace {

// The temporary file an interruption removes. One at a time: the run has one
// output. The state is what makes the handler correct on any thread, at any
// moment: it removes the file only when armed, and takes it over atomically
// so that it and the thread that commits or discards never both act.
enum : int {
  kIdle = 0,   // no temporary file to remove
  kArmed = 1,  // the file named in the path buffer exists and is ours
  kBusy = 2,   // being created, renamed or removed: the thread doing it decides
};
std::atomic<int> cleanup_state{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");

// Tries many random names before giving up on a directory that holds them all.
constexpr int kNameAttempts = 100;
// Room left in a name for the temporary file's prefix and suffix.
constexpr std::size_t kMaxKeptNameLength = 200;

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// A random name part. Unique enough that collisions are rare; creating the
// file exclusively is what makes it unique.
std::string random_part(std::uint64_t process_id) {
  static std::atomic<std::uint64_t> counter{0};
  int local = 0;
  std::uint64_t seed = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  seed = mix(seed ^ (process_id << 32) ^ reinterpret_cast<std::uintptr_t>(&local));
  seed = mix(seed + counter.fetch_add(1));
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string text(12, '0');
  for (char& c : text) {
    c = kDigits[seed % 36];
    seed /= 36;
  }
  return text;
}

// ".NAME.gridsift-RANDOM.partial" beside `target`; a very long name is cut
// so that the temporary name still fits the file system's limit.
fs::path temporary_name(const fs::path& target, std::uint64_t process_id) {
  auto name = target.filename().native();
  if (name.size() > kMaxKeptNameLength) {
    name.resize(kMaxKeptNameLength);
#ifdef _WIN32
    if (name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();  // half a pair
#endif
  }
  fs::path temporary = target.parent_path();
  temporary /= fs::path(decltype(name)(1, '.') + name);
  temporary += ".gridsift-" + random_part(process_id) + ".partial";
  return temporary;
}

// The descriptor an output path names: /dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N, /proc/self/fd/N or /proc/PID/fd/N of this process. Such a path is
// a name for a file that is already open, and writing it means writing that
// descriptor at its current position, as the shell set it up (a `>>` file
// keeps what it had, a pipe gets the points); -1 for any other path.
int named_descriptor(const fs::path& path) {
#ifdef _WIN32
  (void)path;
  return -1;
#else
  const std::string text = path.lexically_normal().generic_string();
  if (text == "/dev/stdin") return 0;
  if (text == "/dev/stdout") return 1;
  if (text == "/dev/stderr") return 2;
  const std::string own_process = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const std::string& directory : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                       std::string("/proc/thread-self/fd/"), own_process}) {
    if (text.size() <= directory.size() || text.compare(0, directory.size(), directory) != 0) {
      continue;
    }
    const std::string number = text.substr(directory.size());
    if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) {
      return -1;
    }
    return std::stoi(number);
  }
  return -1;
#endif
}

// Follows a symbolic link, and the links it leads to, to the file that will be
// replaced; a dangling link leads to the missing file it names. Returns `path`
// itself when it is no link. Stops at a link that names an open descriptor
// (see named_descriptor), which is no file to replace. False (and ELOOP) on a
// loop.
bool final_target(const fs::path& path, fs::path& target, std::error_code& why) {
  target = path;
  constexpr int kMaxLinks = 40;  // as the kernel's own limit
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    if (named_descriptor(target) >= 0) return true;
    std::error_code ignored;
    if (!fs::is_symlink(fs::symlink_status(target, ignored))) return true;
    const fs::path next = fs::read_symlink(target, ignored);
    if (ignored) return true;  // the open that follows reports what is wrong
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  why = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return false;
}

#ifdef _WIN32

wchar_t cleanup_path[32768];

BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    // This handler runs on a thread of its own: wait out a rename or removal.
    for (int waited = 0; waited < 2000; ++waited) {
      int expected = kArmed;
      if (cleanup_state.compare_exchange_strong(expected, kIdle)) {
        ::DeleteFileW(cleanup_path);  // opened with FILE_SHARE_DELETE: gone when closed
        break;
      }
      if (expected != kBusy) break;
      ::Sleep(1);
    }
  }
  return FALSE;  // on to the default handler, which ends the process
}

void install_interruption_handlers() {
  static std::once_flag once;
  std::call_once(once, [] { ::SetConsoleCtrlHandler(on_console_event, TRUE); });
}

bool publish(const fs::path& temporary) {
  int expected = kIdle;
  const std::wstring& text = temporary.native();
  if (text.size() >= sizeof cleanup_path / sizeof cleanup_path[0]) return false;
  if (!cleanup_state.compare_exchange_strong(expected, kBusy)) return false;
  std::copy(text.begin(), text.end(), cleanup_path);
  cleanup_path[text.size()] = L'\0';
  return true;
}

void leave_busy(int state) {
  cleanup_state.store(state);
}

// The console handler took the file over and the process is ending.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::Sleep(1000);
}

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
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::read_only_file_system);
    case ERROR_FILE_TOO_LARGE:
      return std::make_error_code(std::errc::file_too_large);
    default:
      return {static_cast<int>(error), std::system_category()};
  }
}

std::error_code last_system_error() {
  return windows_error(::GetLastError());
}

bool replace_with(const fs::path& temporary, const fs::path& target) {
  return ::MoveFileExW(temporary.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void remove_temporary(const fs::path& temporary) {
  ::DeleteFileW(temporary.c_str());
}

#else

char cleanup_path[4096];

const int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> pending_signal{0};  // arrived while kBusy

// Ends the process as `signal` ends it, so a shell sees status 128 + signal.
void end_by(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // Blocked while its handler runs: delivered, and fatal, once it returns.
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void on_interruption(int signal) {
  const int saved_errno = errno;
  int expected = kArmed;
  if (cleanup_state.compare_exchange_strong(expected, kIdle)) {
    unlink(cleanup_path);
  } else if (expected == kBusy) {
    // The thread creating, renaming or removing the file ends the process
    // when it is done (see leave_busy).
    pending_signal.store(signal);
    errno = saved_errno;
    return;
  }
  end_by(signal);
  errno = saved_errno;
}

void install_interruption_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A file-size limit then fails the write (EFBIG) instead of killing.
    signal(SIGXFSZ, SIG_IGN);
    for (const int interruption : kInterruptions) {
      struct sigaction current {};
      // A signal ignored from the start (nohup, a background job) stays so.
      if (sigaction(interruption, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = on_interruption;
      sigemptyset(&action.sa_mask);
      for (const int other : kInterruptions) sigaddset(&action.sa_mask, other);
      action.sa_flags = SA_RESTART;
      sigaction(interruption, &action, nullptr);
    }
  });
}

bool publish(const fs::path& temporary) {
  const std::string& text = temporary.native();
  if (text.size() >= sizeof cleanup_path) return false;
  int expected = kIdle;
  if (!cleanup_state.compare_exchange_strong(expected, kBusy)) return false;
  std::memcpy(cleanup_path, text.c_str(), text.size() + 1);
  return true;
}

// Leaves kBusy for `state`; an interruption that arrived meanwhile now
// removes the file if it is still there and ends the process.
void leave_busy(int state) {
  cleanup_state.store(state);
  const int signal = pending_signal.exchange(0);
  if (signal == 0) return;
  int expected = kArmed;
  if (cleanup_state.compare_exchange_strong(expected, kIdle)) unlink(cleanup_path);
  end_by(signal);
}

[[noreturn]] void wait_for_the_end() {
  for (;;) pause();
}

std::error_code errno_error() {
  return {errno, std::generic_category()};
}

std::error_code last_system_error() {
  return errno_error();
}

bool replace_with(const fs::path& temporary, const fs::path& target) {
  return ::rename(temporary.c_str(), target.c_str()) == 0;
}

void remove_temporary(const fs::path& temporary) {
  ::unlink(temporary.c_str());
}

// Opens with the system call, retried when a signal interrupts it.
int open_file(const fs::path& path, int flags, mode_t mode = 0) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// In a directory with the sticky bit (/tmp), only the owner of a file, of the
// directory or root may replace it; anyone who can write the file may still
// write it in place.
bool sticky_forbids_replacing(const fs::path& target, const struct stat& file) {
  const fs::path parent = target.parent_path();
  struct stat directory {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &directory) != 0) return false;
  const uid_t me = geteuid();
  return (directory.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me &&
         directory.st_uid != me;
}

#endif

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept {
  reset_to(std::move(other));
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    discard();
    reset_to(std::move(other));
  }
  return *this;
}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::reset_to(OutputFile&& other) noexcept {
  mode_ = std::exchange(other.mode_, Mode::closed);
#ifdef _WIN32
  handle_ = std::exchange(other.handle_, nullptr);
#else
  fd_ = std::exchange(other.fd_, -1);
  written_back_ = other.written_back_;
  keep_mode_ = other.keep_mode_;
  replaced_mode_ = other.replaced_mode_;
  replaced_uid_ = other.replaced_uid_;
  replaced_gid_ = other.replaced_gid_;
#endif
  written_ = other.written_;
  registered_ = std::exchange(other.registered_, false);
  truncated_ = other.truncated_;
  temporary_ = std::move(other.temporary_);
  target_ = std::move(other.target_);
  error_ = other.error_;
}

#ifdef _WIN32

bool OutputFile::open_descriptor(int descriptor, std::error_code& why) {
  // Only standard output is named so on Windows.
  (void)descriptor;
  const HANDLE process = ::GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(process, ::GetStdHandle(STD_OUTPUT_HANDLE), process, &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    why = error_ = last_system_error();
    return false;
  }
  handle_ = copy;
  mode_ = Mode::direct;
  return true;
}

bool OutputFile::open_target(const fs::path& path, const fs::path& target, std::error_code& why) {
  (void)path;  // Windows opens even a device by its final name
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Open what is there, if anything: a device is written directly, and an
  // existing file must be writable, as writing it directly would need.
  HANDLE existing = ::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  bool exists = false;
  if (existing != INVALID_HANDLE_VALUE) {
    if (::GetFileType(existing) != FILE_TYPE_DISK || target.filename().empty()) {
      handle_ = existing;
      mode_ = Mode::direct;
      return true;
    }
    ::CloseHandle(existing);  // open, it could not be replaced
    exists = true;
  } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
    why = error_ = last_system_error();
    return false;
  }

  install_interruption_handlers();
  std::error_code creation_error;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const fs::path temporary = temporary_name(target, ::GetCurrentProcessId());
    const bool published = publish(temporary);
    const HANDLE handle =
        ::CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD error = ::GetLastError();
    if (published) leave_busy(handle != INVALID_HANDLE_VALUE ? kArmed : kIdle);
    if (handle != INVALID_HANDLE_VALUE) {
      handle_ = handle;
      mode_ = Mode::temporary;
      registered_ = published;
      temporary_ = temporary;
      target_ = target;
      return true;
    }
    creation_error = windows_error(error);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  if (exists) {  // a directory that takes no new file: write in place
    const HANDLE in_place = ::CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in_place != INVALID_HANDLE_VALUE) {
      handle_ = in_place;
      mode_ = Mode::in_place;
      truncated_ = false;
      return true;
    }
  }
  why = error_ = creation_error;
  return false;
}

std::ptrdiff_t OutputFile::write_some(const char* data, std::size_t size) {
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  DWORD written = 0;
  if (!::WriteFile(handle_, data, chunk, &written, nullptr)) {
    error_ = last_system_error();
    return -1;
  }
  return static_cast<std::ptrdiff_t>(written);
}

void OutputFile::start_write_back() {}

bool OutputFile::truncate_in_place() {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
    error_ = last_system_error();
    return false;
  }
  truncated_ = true;
  return true;
}

void OutputFile::close_handle() {
  if (handle_ != nullptr) ::CloseHandle(handle_);
  handle_ = nullptr;
}

bool OutputFile::make_durable() {
  if (::FlushFileBuffers(handle_)) return true;
  error_ = last_system_error();
  return false;
}

bool OutputFile::close_checked() {
  const bool closed = handle_ == nullptr || ::CloseHandle(handle_);
  handle_ = nullptr;
  if (!closed) error_ = last_system_error();
  return closed;
}

#else

bool OutputFile::open_descriptor(int descriptor, std::error_code& why) {
  int fd = -1;
  do {
    fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    why = error_ = errno_error();
    return false;
  }
  fd_ = fd;
  mode_ = Mode::direct;
  return true;
}

bool OutputFile::open_target(const fs::path& path, const fs::path& target, std::error_code& why) {
  const int descriptor = named_descriptor(target);
  if (descriptor >= 0) return open_descriptor(descriptor, why);
  struct stat status {};
  const bool exists = ::lstat(target.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) {
    why = error_ = errno_error();
    return false;
  }
  if ((exists && !S_ISREG(status.st_mode)) || target.filename().empty()) {
    // A device, a FIFO, a terminal (or a directory, which fails here): as
    // before, written directly.
    fd_ = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd_ < 0) {
      why = error_ = errno_error();
      return false;
    }
    mode_ = Mode::direct;
    return true;
  }

  // An existing output must be writable, as writing it directly would need;
  // this descriptor is the in-place fallback.
  int existing = -1;
  if (exists) {
    existing = open_file(target, O_WRONLY);
    if (existing < 0 || ::fstat(existing, &status) != 0) {
      why = error_ = errno_error();
      if (existing >= 0) ::close(existing);
      return false;
    }
  }

  install_interruption_handlers();
  std::error_code creation_error = std::make_error_code(std::errc::operation_not_permitted);
  if (!exists || !sticky_forbids_replacing(target, status)) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      const fs::path temporary = temporary_name(target, static_cast<std::uint64_t>(::getpid()));
      const bool published = publish(temporary);
      // A new output gets what creating it directly gives (0666 less the
      // umask); a replacement stays private until commit() gives it the
      // permissions of the file it replaces.
      const int fd = open_file(temporary, O_WRONLY | O_CREAT | O_EXCL, exists ? 0600 : 0666);
      creation_error = errno_error();
      if (published) leave_busy(fd >= 0 ? kArmed : kIdle);
      if (fd >= 0) {
        if (existing >= 0) ::close(existing);
        fd_ = fd;
        mode_ = Mode::temporary;
        registered_ = published;
        keep_mode_ = exists;
        replaced_mode_ = status.st_mode & 07777;
        replaced_uid_ = status.st_uid;
        replaced_gid_ = status.st_gid;
        temporary_ = temporary;
        target_ = target;
        return true;
      }
      if (creation_error != std::errc::file_exists) break;
    }
  }
  if (existing >= 0) {  // a directory that takes no new file: write in place
    fd_ = existing;
    mode_ = Mode::in_place;
    truncated_ = false;
    return true;
  }
  why = error_ = creation_error;
  return false;
}

std::ptrdiff_t OutputFile::write_some(const char* data, std::size_t size) {
  for (;;) {
    const ssize_t written = ::write(fd_, data, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (written >= 0) return written;
    if (errno != EINTR) {
      error_ = errno_error();
      return -1;
    }
  }
}

void OutputFile::start_write_back() {
#ifdef __linux__
  // Starts writing the temporary file back to the disk while the run goes on,
  // so that the flush commit() waits for is short.
  constexpr unsigned long long kWriteBackStep = 8ULL << 20;
  if (mode_ == Mode::temporary && written_ - written_back_ >= kWriteBackStep) {
    (void)::sync_file_range(fd_, static_cast<off_t>(written_back_),
                            static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
    written_back_ = written_;
  }
#endif
}

bool OutputFile::truncate_in_place() {
  int result = 0;
  do {
    result = ::ftruncate(fd_, 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
    error_ = errno_error();
    return false;
  }
  truncated_ = true;
  return true;
}

void OutputFile::close_handle() {
  if (fd_ >= 0) ::close(fd_);  // not retried on EINTR: the descriptor is gone on Linux
  fd_ = -1;
}

bool OutputFile::make_durable() {
  // On the disk before it takes the output's name: after a power cut the
  // output is the old file or the whole new one.
  int result = 0;
  do {
    result = ::fdatasync(fd_);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    error_ = errno_error();
    return false;
  }
  if (!keep_mode_) return true;
  // The owner and group only where the system lets us; the mode after
  // them, as changing owners can clear set-ID bits.
  struct stat own {};
  if (::fstat(fd_, &own) == 0 && (own.st_uid != replaced_uid_ || own.st_gid != replaced_gid_) &&
      ::fchown(fd_, replaced_uid_, replaced_gid_) != 0) {
    (void)::fchown(fd_, static_cast<uid_t>(-1), replaced_gid_);
  }
  if (::fchmod(fd_, static_cast<mode_t>(replaced_mode_)) != 0) {
    error_ = errno_error();
    return false;
  }
  return true;
}

bool OutputFile::close_checked() {
  const bool closed = fd_ < 0 || ::close(fd_) == 0 || errno == EINTR;
  fd_ = -1;
  if (!closed) error_ = errno_error();
  return closed;
}

#endif

bool OutputFile::open(const fs::path& path, std::error_code& why) {
  discard();
  why.clear();
  if (path.empty()) {
    why = error_ = std::make_error_code(std::errc::no_such_file_or_directory);
    return false;
  }
  fs::path target;
  if (!final_target(path, target, why)) {
    error_ = why;
    return false;
  }
  return open_target(path, target, why);
}

bool OutputFile::open_standard_output(std::error_code& why) {
  discard();
  why.clear();
  return open_descriptor(1, why);
}

bool OutputFile::write(const char* data, std::size_t size) {
  if (mode_ == Mode::closed) {
    error_ = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  if (mode_ == Mode::in_place && !truncated_ && !truncate_in_place()) return false;
  while (size > 0) {
    const std::ptrdiff_t written = write_some(data, size);
    if (written < 0) return false;
    if (written == 0) {
      error_ = std::make_error_code(std::errc::io_error);
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    written_ += static_cast<unsigned long long>(written);
  }
  start_write_back();
  return true;
}

bool OutputFile::commit(std::error_code& why) {
  why.clear();
  bool ok = mode_ != Mode::closed;
  if (!ok) error_ = std::make_error_code(std::errc::bad_file_descriptor);
  if (ok && mode_ == Mode::in_place && !truncated_) ok = truncate_in_place();
  if (ok && mode_ == Mode::temporary) ok = make_durable();
  if (!ok) {
    why = error_;
    discard();
    return false;
  }
  const bool closed = close_checked();
  if (mode_ != Mode::temporary) {
    mode_ = Mode::closed;
    if (!closed) why = error_;
    return closed;
  }
  const bool renamed = settle_temporary(closed);
  if (!renamed) why = error_;
  return renamed;
}

void OutputFile::discard() {
  switch (mode_) {
    case Mode::closed:
      return;
    case Mode::temporary:
      close_handle();
      settle_temporary(false);
      break;
    case Mode::in_place:
      if (truncated_) (void)truncate_in_place();  // no partial output left
      close_handle();
      break;
    case Mode::direct:
      close_handle();
      break;
  }
  mode_ = Mode::closed;
}

bool OutputFile::settle_temporary(bool replace) {
  if (registered_) {
    int expected = kArmed;
    // An interruption took the file over: the process is ending.
    if (!cleanup_state.compare_exchange_strong(expected, kBusy)) wait_for_the_end();
  }
  const bool replaced = replace && replace_with(temporary_, target_);
  if (replace && !replaced) error_ = last_system_error();
  if (!replaced) remove_temporary(temporary_);
  if (registered_) leave_busy(kIdle);
  registered_ = false;
  mode_ = Mode::closed;
  return replaced;
}

}  // namespace gridsift
