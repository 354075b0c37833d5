// Test support: the data path on in-memory inputs and outputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "pipeline/pipeline.h"

namespace gridsift::testing_support {

// An input in memory, handed over `piece` bytes at a time at most, as a
// pipe may hand it over; read in order or, when `positional`, only at
// offsets (an in-order read of a positional input fails, so that a test
// sees it). Reads fail from `fail_at` on.
class MemorySource : public ByteSource {
 public:
  MemorySource(std::string text, bool positional, std::size_t piece = 7,
               std::size_t fail_at = std::string::npos)
      : text_(std::move(text)), positional_(positional), piece_(piece), fail_at_(fail_at) {}

  std::ptrdiff_t read(char* data, std::size_t size) override {
    if (positional_) return -1;
    const std::ptrdiff_t got = read_at(data, size, position_);
    if (got > 0) position_ += static_cast<std::size_t>(got);
    return got;
  }
  bool size(std::uint64_t& bytes) const override {
    bytes = text_.size();
    return positional_;
  }
  std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) override {
    if (offset >= fail_at_) return -1;
    if (offset >= text_.size()) return 0;
    const std::size_t count =
        std::min({size, piece_, text_.size() - static_cast<std::size_t>(offset)});
    if (offset + count > fail_at_) return -1;
    std::memcpy(data, text_.data() + offset, count);
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  std::string text_;
  bool positional_;
  std::size_t piece_;
  std::size_t fail_at_;
  std::size_t position_ = 0;
};

// An output in memory that refuses a write past `limit` bytes; when
// `positional`, it can be written at any offset and cut back, as a regular
// file can.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::size_t limit = std::string::npos, bool positional = false)
      : limit_(limit), positional_(positional) {}
  bool write(const char* data, std::size_t size) override {
    if (text.size() + size > limit_) return false;
    text.append(data, size);
    return true;
  }
  bool positional() const override { return positional_; }
  bool write_at(const char* data, std::size_t size, std::uint64_t offset) override {
    if (!positional_ || offset + size > limit_) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (text.size() < offset + size) text.resize(static_cast<std::size_t>(offset + size));
    std::memcpy(&text[static_cast<std::size_t>(offset)], data, size);
    return true;
  }
  bool truncate(std::uint64_t size) override {
    if (!positional_ || size > text.size()) return false;
    text.resize(static_cast<std::size_t>(size));
    return true;
  }
  std::string text;

 private:
  std::size_t limit_;
  bool positional_;
  std::mutex mutex_;
};

struct Thinned {
  ThinResult result;
  std::string text;
};

// Thins `input` with `settings` through a MemorySource, into a StringSink
// that is positional when `positional_output`.
inline Thinned thin_in_memory(const std::string& input, const ThinSettings& settings,
                              bool positional, std::size_t piece = 7,
                              bool positional_output = false) {
  MemorySource source(input, positional, piece);
  StringSink sink(std::string::npos, positional_output);
  Thinned run;
  run.result = thin_stream(source, sink, settings);
  run.text = std::move(sink.text);
  return run;
}

// Thins `input` with the same step for rows and columns.
inline Thinned thin_in_memory(const std::string& input, std::int32_t step, unsigned threads,
                              std::size_t block_size, bool positional, std::size_t piece = 7) {
  ThinSettings settings;
  settings.row_step = static_cast<std::uint64_t>(step);
  settings.column_step = static_cast<std::uint64_t>(step);
  settings.threads = threads;
  settings.block_size = block_size;
  return thin_in_memory(input, settings, positional, piece);
}

}  // namespace gridsift::testing_support
