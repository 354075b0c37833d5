// What the tool needs from the operating system, on POSIX systems.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "system/system.h"

namespace gridsift::system {
namespace fs = std::filesystem;
namespace {

std::error_code errno_error() {
  return {errno, std::generic_category()};
}

int fd_of(NativeHandle handle) {
  return static_cast<int>(handle);
}

// Opens with the system call, retried when a signal interrupts it.
std::error_code open_file(const fs::path& path, int flags, mode_t mode, NativeHandle& handle) {
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error();
  handle = fd;
  return {};
}

// In a directory with the sticky bit (/tmp), only the owner of a file, of the
// directory or root may replace it; anyone who can write the file may still
// write it in place.
bool sticky_forbids_replacing(const fs::path& path, const struct stat& file) {
  const fs::path parent = path.parent_path();
  struct stat directory {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &directory) != 0) return false;
  const uid_t me = geteuid();
  return (directory.st_mode & S_ISVTX) != 0 && me != 0 && file.st_uid != me &&
         directory.st_uid != me;
}

// A file's identity from what stat() or fstat() reported (`result`).
FileIdentity identity_of_status(int result, const struct stat& status) {
  FileIdentity identity;
  if (result != 0) return identity;
  identity.known = true;
  identity.regular = S_ISREG(status.st_mode);
  identity.volume = static_cast<std::uint64_t>(status.st_dev);
  identity.index = static_cast<std::uint64_t>(status.st_ino);
  return identity;
}

}  // namespace

std::error_code open_for_reading(const fs::path& path, NativeHandle& handle) {
  return open_file(path, O_RDONLY, 0, handle);
}

NativeHandle standard_input() {
  return STDIN_FILENO;
}

std::error_code read_some(NativeHandle handle, char* data, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t result = ::read(fd_of(handle), data, std::min<std::size_t>(size, SSIZE_MAX));
    if (result >= 0) {
      got = static_cast<std::size_t>(result);
      return {};
    }
    if (errno != EINTR) return errno_error();
  }
}

void enlarge_pipe(NativeHandle handle) {
#ifdef F_SETPIPE_SZ
  constexpr int kPipeBytes = 1 << 20;
  struct stat status {};
  if (::fstat(fd_of(handle), &status) == 0 && S_ISFIFO(status.st_mode) &&
      ::fcntl(fd_of(handle), F_GETPIPE_SZ) < kPipeBytes) {
    static_cast<void>(::fcntl(fd_of(handle), F_SETPIPE_SZ, kPipeBytes));
  }
#else
  static_cast<void>(handle);
#endif
}

std::error_code examine(const fs::path& path, TargetStatus& status) {
  struct stat file {};
  status = TargetStatus{};
  if (::stat(path.c_str(), &file) != 0) {
    return errno == ENOENT ? std::error_code() : errno_error();
  }
  if (!S_ISREG(file.st_mode)) {
    status.kind = Kind::other;
    return {};
  }
  status.kind = Kind::regular;
  status.mode = file.st_mode & 07777;
  status.owner = file.st_uid;
  status.group = file.st_gid;
  status.sticky_forbids_replacing = sticky_forbids_replacing(path, file);
  return {};
}

std::error_code examine_link(const fs::path& link, LinkPlace& place) {
  place = LinkPlace{};
  struct stat status {};
  if (::lstat(link.c_str(), &status) != 0) return errno_error();
  const fs::path parent = link.parent_path();
  struct stat folder {};
  if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) return errno_error();
  place.shared_folder = (folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
  place.link_owner = status.st_uid;
  place.folder_owner = folder.st_uid;
  place.user = geteuid();
  return {};
}

std::error_code open_existing(const fs::path& path, NativeHandle& handle) {
  return open_file(path, O_WRONLY | O_NOFOLLOW, 0, handle);
}

std::error_code open_direct(const fs::path& path, NativeHandle& handle) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, handle);
}

std::error_code duplicate_descriptor(int descriptor, NativeHandle& handle) {
  int fd = -1;
  do {
    fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno_error();
  handle = fd;
  return {};
}

std::error_code create_new(const fs::path& path, bool private_mode, NativeHandle& handle) {
  return open_file(path, O_RDWR | O_CREAT | O_EXCL, private_mode ? 0600 : 0666, handle);
}

std::error_code write_some(NativeHandle handle, const char* data, std::size_t size,
                           std::size_t& written) {
  for (;;) {
    const ssize_t result =
        ::write(fd_of(handle), data, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (result >= 0) {
      written = static_cast<std::size_t>(result);
      return {};
    }
    if (errno != EINTR) return errno_error();
  }
}

std::error_code write_some_at(NativeHandle handle, const char* data, std::size_t size,
                              std::uint64_t offset, std::size_t& written) {
  for (;;) {
    const ssize_t result =
        ::pwrite(fd_of(handle), data, std::min<std::size_t>(size, std::size_t{1} << 30),
                 static_cast<off_t>(offset));
    if (result >= 0) {
      written = static_cast<std::size_t>(result);
      return {};
    }
    if (errno != EINTR) return errno_error();
  }
}

std::error_code write_some_at(NativeHandle handle, const WritePiece* pieces, std::size_t count,
                              std::uint64_t offset, std::size_t& written) {
  constexpr std::size_t kMostPieces = 64;  // well under any system's IOV_MAX
  iovec vectors[kMostPieces];
  const std::size_t used = std::min(count, kMostPieces);
  for (std::size_t k = 0; k < used; ++k) {
    vectors[k].iov_base = const_cast<char*>(pieces[k].data);
    vectors[k].iov_len = pieces[k].size;
  }
  for (;;) {
    const ssize_t result =
        ::pwritev(fd_of(handle), vectors, static_cast<int>(used), static_cast<off_t>(offset));
    if (result >= 0) {
      written = static_cast<std::size_t>(result);
      return {};
    }
    if (errno != EINTR) return errno_error();
  }
}

std::error_code cut(NativeHandle handle, std::uint64_t size) {
  int result = 0;
  do {
    result = ::ftruncate(fd_of(handle), static_cast<off_t>(size));
  } while (result != 0 && errno == EINTR);
  if (result != 0 || ::lseek(fd_of(handle), static_cast<off_t>(size), SEEK_SET) < 0) {
    return errno_error();
  }
  return {};
}

std::error_code read_at(NativeHandle handle, char* data, std::size_t size, std::uint64_t offset,
                        std::size_t& got) {
  for (;;) {
    const ssize_t result = ::pread(fd_of(handle), data, std::min<std::size_t>(size, SSIZE_MAX),
                                   static_cast<off_t>(offset));
    if (result >= 0) {
      got = static_cast<std::size_t>(result);
      return {};
    }
    if (errno != EINTR) return errno_error();
  }
}

std::error_code size_of(NativeHandle handle, std::uint64_t& size) {
  struct stat file {};
  if (::fstat(fd_of(handle), &file) != 0) return errno_error();
  size = static_cast<std::uint64_t>(file.st_size);
  return {};
}

std::error_code lock(NativeHandle handle) {
  int result = 0;
  do {
    result = ::flock(fd_of(handle), LOCK_EX);
  } while (result != 0 && errno == EINTR);
  if (result == 0 || errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return {};
  return errno_error();
}

void start_write_back(NativeHandle handle, std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
  (void)::sync_file_range(fd_of(handle), static_cast<off_t>(offset), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)handle;
  (void)offset;
  (void)size;
#endif
}

std::error_code flush(NativeHandle handle) {
  int result = 0;
  do {
    result = ::fdatasync(fd_of(handle));
  } while (result != 0 && errno == EINTR);
  return result == 0 ? std::error_code() : errno_error();
}

bool is_regular(NativeHandle handle) {
  struct stat file {};
  return ::fstat(fd_of(handle), &file) == 0 && S_ISREG(file.st_mode);
}

std::error_code give_attributes(NativeHandle handle, const TargetStatus& replaced) {
  const int fd = fd_of(handle);
  // The owner and group only where the system lets us; the mode after them,
  // as changing owners can clear set-ID bits.
  struct stat own {};
  if (::fstat(fd, &own) == 0 && (own.st_uid != replaced.owner || own.st_gid != replaced.group) &&
      ::fchown(fd, replaced.owner, replaced.group) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), replaced.group);
  }
  if (::fchmod(fd, static_cast<mode_t>(replaced.mode)) != 0) return errno_error();
  return {};
}

std::error_code empty(NativeHandle handle) {
  int result = 0;
  do {
    result = ::ftruncate(fd_of(handle), 0);
  } while (result != 0 && errno == EINTR);
  if (result != 0 || ::lseek(fd_of(handle), 0, SEEK_SET) != 0) return errno_error();
  return {};
}

std::error_code close(NativeHandle handle) {
  // Not retried on EINTR: the descriptor is gone on Linux.
  if (::close(fd_of(handle)) == 0 || errno == EINTR) return {};
  return errno_error();
}

std::error_code replace(const fs::path& temporary, const fs::path& target) {
#ifdef O_PATH
  // The file replaced is held until the rename has returned, so that the
  // system frees its blocks as this lets go of it, after the rename has
  // unlocked the directory: within the rename, on a file system that hands
  // freed blocks back to the disk at once (mounted with discard), it waits
  // for the disk while every creation and rename in that directory, other
  // grids' among them, waits for it.
  const int held = ::open(target.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#endif
  const int renamed = ::rename(temporary.c_str(), target.c_str());
  const std::error_code error = renamed == 0 ? std::error_code() : errno_error();
#ifdef O_PATH
  if (held >= 0) ::close(held);
#endif
  return error;
}

void remove(const fs::path& path) {
  ::unlink(path.c_str());
}

std::error_code create_unnamed(const fs::path& directory, const fs::path& name, std::FILE*& file) {
  int fd = -1;
#ifdef O_TMPFILE
  do {
    fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // A file system without unnamed files takes a named one below.
  if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno_error();
#else
  (void)directory;
#endif
  if (fd < 0) {
    NativeHandle handle = kNoHandle;
    if (const std::error_code error = create_new(name, true, handle)) return error;
    ::unlink(name.c_str());
    fd = fd_of(handle);
  }
  file = ::fdopen(fd, "w+b");
  if (file != nullptr) return {};
  const std::error_code error = errno_error();
  ::close(fd);
  return error;
}

fs::path temporary_directory() {
  const char* set = std::getenv("TMPDIR");
  return set != nullptr && *set != '\0' ? fs::path(set) : fs::path("/tmp");
}

int named_descriptor(const fs::path& path) {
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
}

fs::path::string_type shortened_name(fs::path::string_type name, std::size_t length) {
  if (name.size() > length) name.resize(length);
  return name;
}

std::uint64_t process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

std::uint64_t files_left_to_open(std::uint64_t enough) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return enough;
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > limit.rlim_cur) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // Refused where the hard limit is beyond the system's own (macOS's
    // OPEN_MAX, Linux's fs.nr_open): the soft limit then stays.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    if (limit.rlim_cur == RLIM_INFINITY) return enough;
  }
  // Counted only where the limit is near: one call per descriptor below it.
  constexpr std::uint64_t kCountedMargin = 1024;
  const auto most = static_cast<std::uint64_t>(limit.rlim_cur);
  if (most >= enough + kCountedMargin) return enough;
  std::uint64_t open = 0;
  for (std::uint64_t fd = 0; fd < most; ++fd) {
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  }
  return std::min(enough, most > open ? most - open : 0);
}

namespace {

const int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

InterruptionHandler interruption_handler = nullptr;

extern "C" void on_signal(int signal) {
  const int saved_errno = errno;
  (void)interruption_handler(signal);
  errno = saved_errno;
}

}  // namespace

bool interruption_has_its_own_thread() {
  return false;
}

void on_interruptions(InterruptionHandler handler) {
  interruption_handler = handler;
  for (const int interruption : kInterruptions) {
    struct sigaction current {};
    if (sigaction(interruption, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (const int other : kInterruptions) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    sigaction(interruption, &action, nullptr);
  }
}

void end_by(int interruption) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(interruption, &default_action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, interruption);
  // Blocked while its handler runs: delivered, and fatal, once unblocked.
  raise(interruption);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void wait_for_the_end() {
  for (;;) pause();
}

void set_thread_stack_size(std::size_t bytes) {
#ifdef __GLIBC__
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  const std::size_t least = PTHREAD_STACK_MIN;
  if (pthread_attr_setstacksize(&attributes, std::max(bytes, least)) == 0) {
    (void)pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
#else
  (void)bytes;
#endif
}

void sleep_a_millisecond() {
  const struct timespec millisecond { 0, 1000000 };
  (void)::nanosleep(&millisecond, nullptr);
}

void remove_at_once(const PathChar* path) {
  ::unlink(path);
}

void empty_at_once(NativeHandle handle) {
  (void)::ftruncate(fd_of(handle), 0);
}

void write_to_standard_error(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

FileIdentity identity_of(const fs::path& path) {
  struct stat status {};
  const int result = ::stat(path.c_str(), &status);
  return identity_of_status(result, status);
}

FileIdentity identity_of(StandardStream stream) {
  struct stat status {};
  const int result =
      ::fstat(stream == StandardStream::input ? STDIN_FILENO : STDOUT_FILENO, &status);
  return identity_of_status(result, status);
}

std::filesystem::path case_folded(const std::filesystem::path& path) {
  return path;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool standard_error_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool asks_for_help(const std::string& /*argument*/) {
  return false;
}

bool is_path_separator(char c) {
  return c == '/';
}

std::string quoted_for_shell(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string utf16_conversion_command(const std::string& file) {
  return "iconv -f UTF-16 -t UTF-8 " + file + " > utf8.gcp";
}

}  // namespace gridsift::system
