// Buffering for the point writer's many short writes.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>

namespace gridsift {

// A stream buffer in front of another (the output file's): a write that fits
// is a single copy, and the file receives large blocks. The standard file
// buffer spends more on each short write than formatting a point costs.
// Flushing the stream (or sync) hands everything on; bytes still buffered when
// the OutputBuffer is destroyed are handed on too, but a failure then goes
// unnoticed, so flush first.
class OutputBuffer : public std::streambuf {
 public:
  OutputBuffer(std::streambuf* sink, std::size_t size);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() override;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Hands the buffered bytes to the sink; false when it took fewer.
  bool drain();

  std::streambuf* sink_;
  std::unique_ptr<char[]> buffer_;  // uninitialised until written: no page touched early
  std::size_t size_;
};

}  // namespace gridsift
