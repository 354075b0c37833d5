#include "cli/input_file.h"

#include <utility>

namespace gridsift {

InputFile::~InputFile() {
  if (owned_) (void)system::close(handle_);
}

void InputFile::fail(std::error_code error) {
  // Several threads may fail at once; the first one's reason is kept.
  if (!failed_.exchange(true)) error_ = error;
}

bool InputFile::open(const std::filesystem::path& path) {
  const std::error_code error = system::open_for_reading(path, handle_);
  if (error) {
    fail(error);
    return false;
  }
  owned_ = true;
  positional_ = system::is_regular(handle_) && !system::size_of(handle_, size_);
  if (!positional_) system::enlarge_pipe(handle_);
  return true;
}

void InputFile::open_standard_input() {
  handle_ = system::standard_input();
  system::enlarge_pipe(handle_);
}

std::ptrdiff_t InputFile::read(char* data, std::size_t size) {
  std::size_t got = 0;
  if (const std::error_code error = system::read_some(handle_, data, size, got)) {
    fail(error);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool InputFile::size(std::uint64_t& bytes) const {
  bytes = size_;
  return positional_;
}

std::ptrdiff_t InputFile::read_at(char* data, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  if (const std::error_code error = system::read_at(handle_, data, size, offset, got)) {
    fail(error);
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

}  // namespace gridsift
