// The input as the run reads it: a file, a pipe, a device or standard input,
// read from start to end and never rewound.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "pipeline/pipeline.h"
#include "system/system.h"

namespace gridsift {

class InputFile : public ByteSource {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() override;

  // Opens `path` for reading; false, with error() set, when it cannot be.
  bool open(const std::filesystem::path& path);

  // Reads standard input, as bytes where the platform has text modes.
  void open_standard_input();

  // Reads up to `size` bytes: how many arrived, 0 at the end, -1 on error.
  std::ptrdiff_t read(char* data, std::size_t size) override;

  // A regular file (a file on a disk, on Windows) has a size and is read at
  // offsets, by several threads at once; pipes, devices and standard input
  // are not.
  bool size(std::uint64_t& bytes) const override;
  std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) override;

  // The system's reason for the first failure; none if none. Read it once
  // the threads reading at offsets are done.
  const std::error_code& error() const { return error_; }

 private:
  void fail(std::error_code error);

  system::NativeHandle handle_ = system::kNoHandle;
  bool owned_ = false;
  std::atomic<bool> failed_{false};  // read_at fails on any worker
  std::error_code error_;
  bool positional_ = false;
  std::uint64_t size_ = 0;
};

}  // namespace gridsift
