// Bytes held back in order until it is known whether they are written: the
// kept points of a row that is not yet complete, and the rows that may turn
// out to be the last complete one. They are held in memory up to a bound,
// and beyond it in an unnamed temporary file that the sink makes, so that
// memory stays bounded however wide the rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "pipeline/thin_types.h"

namespace gridsift {

class HeldBytes {
 public:
  // Holds up to `in_memory` bytes (at least 1) in memory; the file, when one
  // is needed, comes from `sink`.
  HeldBytes(ByteSink& sink, std::size_t in_memory);

  // Holds `size` more bytes after those held (after pass(), only once
  // cleared). False when the spill file
  // could not be made or written, errno saying why (0 when it does not).
  bool append(const char* data, std::size_t size);

  enum class Passed {
    passed,
    refused,       // `put` refused a piece
    spill_failed,  // the spill file could not be read back; errno says why
  };
  // Passes the bytes held, in order, to `put`, in pieces of at most 64 KiB
  // (but the ones held in memory, passed at once); they stay held.
  Passed pass(const std::function<bool(const char*, std::size_t)>& put);

  // Lets the bytes go. The spill file is kept for the next ones, and closed
  // (and gone) with the object.
  void clear() {
    memory_.clear();
    spilled_ = 0;
  }

  std::uint64_t size() const { return spilled_ + memory_.size(); }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  ByteSink* sink_;
  std::size_t in_memory_;
  std::string memory_;  // the latest bytes held
  std::unique_ptr<std::FILE, Closer> file_;
  std::uint64_t spilled_ = 0;  // the bytes before them, in file_ from its start
  bool reading_ = false;       // file_ was read last: it is put back before writing
};

}  // namespace gridsift
