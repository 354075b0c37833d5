// The input blocks and their buffer contract.
//
// The data path hands the line readers blocks of whole lines held in memory.
// The buffer that holds a block's `size` bytes of data always has kBlockSlack
// more bytes after them:
//
//   data[0, size)                  whole lines; each ends with LF, except a
//                                  last line where the block ends the input
//   data[size]                     the sentinel, written by the line readers:
//                                  an LF where the block ends the input (its
//                                  last line then ends like any other), else
//                                  kSentinelInside, a byte that ends every
//                                  number but no line
//   data[size + 1, size + slack)   loaded, never interpreted: the readers
//                                  load 8-byte words and 64-byte windows
//                                  that may reach past the last line's end
//
// The contract is a type: the line readers take a PaddedBlock, and only an
// InputBlockBuffer, which always allocates the slack, makes one. The
// static_asserts that tie kBlockSlack to the widest load stand where those
// loads are written (pointfile/cpu_kernels.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "pointfile/assertions.h"

namespace gridsift {

// Bytes after a block's data that the buffer must hold: the sentinel, and
// room for a 64-byte window loaded from the start of the last line.
inline constexpr std::size_t kBlockSlack = 64;

// The sentinel inside the input: no digit, sign, point, exponent or line end.
inline constexpr char kSentinelInside = '\0';

// The UTF-8 byte-order mark, skipped where it opens the input.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The most points the line readers can write for `size` bytes of data: a
// line that parses has at least 7 characters ("0 0 0 0") and its line end,
// and a line that fails may have written some fields of one more point.
constexpr std::size_t max_points_in_block(std::size_t size) {
  return size / 8 + 2;
}

// A block of data with the slack after it: what the line readers read.
// Copying it copies the view, not the bytes.
class PaddedBlock {
 public:
  char* data() const { return data_; }
  std::size_t size() const { return size_; }
  const char* end() const { return data_ + size_; }  // the sentinel's byte

 private:
  friend class InputBlockBuffer;
  PaddedBlock(char* data, std::size_t size) : data_(data), size_(size) {}

  char* data_;
  std::size_t size_;
};

// The storage of input blocks: room for a block's data and always the slack
// after it. It grows and is reused from block to block; its bytes start
// uninitialised, since zeroing them would only touch every page for nothing.
// data() is aligned to kBlockAlignment, so that a read can place the bytes
// of a file at the same offset within a cache line as they have in the file
// (where the system copies them fastest).
class InputBlockBuffer {
 public:
  static constexpr std::size_t kBlockAlignment = 64;

  // Makes room for `room` bytes of data (and the slack), keeping the first
  // `kept` bytes. Throws std::bad_alloc.
  void reserve(std::size_t room, std::size_t kept = 0) {
    if (data_ != nullptr && room <= room_) return;
    const std::size_t grown = room > room_ + room_ / 2 ? room : room_ + room_ / 2;
    std::unique_ptr<char[]> larger(new char[grown + kBlockSlack + kBlockAlignment - 1]);
    const auto address = reinterpret_cast<std::uintptr_t>(larger.get());
    char* const aligned = larger.get() + (-address & (kBlockAlignment - 1));
    if (kept > 0) std::memcpy(aligned, data_, kept);
    bytes_ = std::move(larger);
    data_ = aligned;
    room_ = grown;
  }

  // Starts the buffer in `storage`, which is aligned to kBlockAlignment,
  // has `room` bytes and the slack after them, and outlives the buffer; it
  // grows into memory of its own beyond them.
  void adopt(char* storage, std::size_t room) {
    GRIDSIFT_ASSERT(data_ == nullptr);
    data_ = storage;
    room_ = room;
  }

  // The bytes of data the buffer holds; data() has room() of them, then the slack.
  std::size_t room() const { return room_; }
  char* data() { return data_; }

  // The first `size` bytes as a block, once reserve() gave room for them:
  // `size` is at most room().
  PaddedBlock block(std::size_t size) { return block(0, size); }

  // The `size` bytes from `start` on as a block: the slack after them is the
  // buffer's bytes after them, then its own slack.
  PaddedBlock block(std::size_t start, std::size_t size) {
    GRIDSIFT_ASSERT(data_ != nullptr && start <= room_ && size <= room_ - start);
    return PaddedBlock(data_ + start, size);
  }

 private:
  std::unique_ptr<char[]> bytes_;  // null while in adopted storage
  char* data_ = nullptr;           // within bytes_ or the adopted storage, aligned
  std::size_t room_ = 0;
};

}  // namespace gridsift
