// The input as the run reads it: a file, a pipe, a device or standard input,
// read from start to end and never rewound.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "pipeline/pipeline.h"

namespace gridsift {

class InputFile : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens `path` for reading; false, with error() set, when it cannot be.
  bool open(const std::filesystem::path& path);

  // Reads standard input, in binary mode where the platform has text modes.
  void open_standard_input();

  // Reads up to `size` bytes: how many arrived, 0 at the end, -1 on error.
  std::ptrdiff_t read(char* data, std::size_t size) override;

  // A regular file (a file on a disk, on Windows) has a size and is read at
  // offsets, by several threads at once; pipes, devices and standard input
  // are not.
  bool size(std::uint64_t& bytes) const override;
  std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) override;

  // The system's error number for a failure, 0 if none.
  int error() const { return error_.load(std::memory_order_relaxed); }

 private:
  int descriptor_ = -1;
  bool owned_ = false;
  std::atomic<int> error_{0};  // read_at fails on any worker
  bool positional_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace gridsift
