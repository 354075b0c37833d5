#include "cli/input_file.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

#include "cli/windows_api.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gridsift {
namespace {

#ifdef _WIN32
int open_for_reading(const std::filesystem::path& path) {
  return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY);
}
int close_descriptor(int descriptor) {
  return ::_close(descriptor);
}
std::ptrdiff_t read_descriptor(int descriptor, char* data, std::size_t size) {
  // _read takes an unsigned int count.
  const unsigned int count = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
  return ::_read(descriptor, data, count);
}
// A file on a disk: its size, for reading at offsets.
bool positional_size(int descriptor, std::uint64_t& size) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
  LARGE_INTEGER bytes{};
  if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK ||
      !::GetFileSizeEx(handle, &bytes)) {
    return false;
  }
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}
// ReadFile at an offset: the offset goes in the OVERLAPPED structure, and on
// a handle opened for synchronous reads the call returns once it is done, so
// several threads may read at their own offsets.
std::ptrdiff_t read_descriptor_at(int descriptor, char* data, std::size_t size,
                                  std::uint64_t offset) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD count = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
  if (::ReadFile(handle, data, count, &got, &at)) return static_cast<std::ptrdiff_t>(got);
  if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
  errno = EIO;
  return -1;
}
#else
int open_for_reading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
int close_descriptor(int descriptor) {
  return ::close(descriptor);
}
std::ptrdiff_t read_descriptor(int descriptor, char* data, std::size_t size) {
  return ::read(descriptor, data, size > SSIZE_MAX ? SSIZE_MAX : size);
}
// A regular file: its size, for reading at offsets.
bool positional_size(int descriptor, std::uint64_t& size) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  size = static_cast<std::uint64_t>(status.st_size);
  return true;
}
std::ptrdiff_t read_descriptor_at(int descriptor, char* data, std::size_t size,
                                  std::uint64_t offset) {
  return ::pread(descriptor, data, size > SSIZE_MAX ? SSIZE_MAX : size, static_cast<off_t>(offset));
}
#endif

// A pipe holds 64 KiB by default: its writer stops whenever that much waits,
// and every block takes several reads, each waking the writer again. A
// larger one lets the writer run ahead by a few blocks. Where the system
// refuses (a limit set lower, another kind of file), the pipe stays as it is.
void enlarge_pipe(int descriptor) {
#ifdef F_SETPIPE_SZ
  constexpr int kPipeBytes = 1 << 20;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode) &&
      ::fcntl(descriptor, F_GETPIPE_SZ) < kPipeBytes) {
    static_cast<void>(::fcntl(descriptor, F_SETPIPE_SZ, kPipeBytes));
  }
#else
  static_cast<void>(descriptor);
#endif
}

}  // namespace

InputFile::~InputFile() {
  if (owned_) close_descriptor(descriptor_);
}

bool InputFile::open(const std::filesystem::path& path) {
  descriptor_ = open_for_reading(path);
  if (descriptor_ < 0) {
    error_.store(errno, std::memory_order_relaxed);
    return false;
  }
  owned_ = true;
  positional_ = positional_size(descriptor_, size_);
  if (!positional_) enlarge_pipe(descriptor_);
  return true;
}

void InputFile::open_standard_input() {
  descriptor_ = 0;
#ifdef _WIN32
  ::_setmode(0, _O_BINARY);
#endif
  enlarge_pipe(descriptor_);
}

std::ptrdiff_t InputFile::read(char* data, std::size_t size) {
  for (;;) {
    const std::ptrdiff_t got = read_descriptor(descriptor_, data, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    error_.store(errno, std::memory_order_relaxed);
    return -1;
  }
}

bool InputFile::size(std::uint64_t& bytes) const {
  bytes = size_;
  return positional_;
}

std::ptrdiff_t InputFile::read_at(char* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const std::ptrdiff_t got = read_descriptor_at(descriptor_, data, size, offset);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    // Several threads may fail at once; any of their error numbers will do.
    error_.store(errno, std::memory_order_relaxed);
    return -1;
  }
}

}  // namespace gridsift
