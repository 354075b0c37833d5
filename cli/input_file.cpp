#include "cli/input_file.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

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
#endif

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
#ifndef _WIN32
  struct stat status {};
  if (::fstat(descriptor_, &status) == 0 && S_ISREG(status.st_mode)) {
    positional_ = true;
    size_ = static_cast<std::uint64_t>(status.st_size);
  }
#endif
  return true;
}

void InputFile::open_standard_input() {
  descriptor_ = 0;
#ifdef _WIN32
  ::_setmode(0, _O_BINARY);
#endif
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
#ifdef _WIN32
  (void)data;
  (void)size;
  (void)offset;
  return -1;
#else
  for (;;) {
    const std::ptrdiff_t got =
        ::pread(descriptor_, data, size > SSIZE_MAX ? SSIZE_MAX : size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    // Several threads may fail at once; any of their error numbers will do.
    error_.store(errno, std::memory_order_relaxed);
    return -1;
  }
#endif
}

}  // namespace gridsift
