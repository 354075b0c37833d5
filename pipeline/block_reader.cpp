#include "pipeline/block_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "pointfile/input_block.h"
#include "pointfile/long_lines.h"

namespace gridsift {

void BlockReader::claim(Block& block) {
  block.size = 0;
  block.input_bytes = 0;
  block.long_line = false;
  block.skipped = 0;
  block.ends_input = false;
  block.read_failed = false;
  block.out_of_memory = false;
  block.parsed = ParsedLines{};
  block.row_break = RowBreak{};
  block.misplaced = MisplacedPoint{};
  try {
    if (positional_) {
      claim_range(block);
    } else {
      read_stream(block);
    }
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
    block.ends_input = true;
  }
}

void BlockReader::fill(Block& block) {
  if (!positional_ || block.failed()) return;
  try {
    // The room taken when the block was claimed: the reader's own sizes
    // belong to the claiming thread.
    block.input.reserve(block.long_line ? std::max(block.room, kMaxReducedLine + 1)
                                        : std::max(block.size, block.room));
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
    return;
  }
  const bool read = block.long_line ? reduce_line_at(block)
                                    : read_exactly_at(block.input.data(), block.size, block.offset);
  if (!read) {
    block.read_failed = true;
    block.ends_input = true;
  }
}

bool BlockReader::reduce_line_at(Block& block) {
  // The block is one line: its last byte is its LF, unless the input ends
  // without one.
  const std::uint64_t end = block.offset + block.input_bytes;
  char last = 0;
  if (!read_exactly_at(&last, 1, end - 1)) return false;
  const std::uint64_t line_end = last == '\n' ? end - 1 : end;
  char* const data = block.input.data();
  LineReducer reducer;
  for (std::uint64_t at = block.offset; at < line_end && !reducer.complete();) {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.input.room(), line_end - at));
    if (!read_exactly_at(data, length, at)) return false;
    reducer.feed(data, length);
    at += length;
  }
  const std::string& line = reducer.finish();
  std::copy(line.begin(), line.end(), data);
  block.size = line.size();
  if (last == '\n') data[block.size++] = '\n';
  return true;
}

bool BlockReader::read_exactly_at(char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const std::ptrdiff_t got = source_.read_at(data, size, offset);
    // Fewer bytes than the size said: the file shrank while it was read.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool BlockReader::skip_range(Block& block) {
  char window[kWindow];
  while (skip_lines_ > 0 && next_offset_ < input_size_) {
    const auto length =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, input_size_ - next_offset_));
    if (!read_exactly_at(window, length, next_offset_)) return false;
    std::size_t used = 0;
    while (skip_lines_ > 0 && used < length) {
      const void* found = std::memchr(window + used, '\n', length - used);
      if (found == nullptr) {
        used = length;
      } else {
        used = static_cast<std::size_t>(static_cast<const char*>(found) - window) + 1;
        --skip_lines_;
      }
    }
    next_offset_ += used;
  }
  block.skipped = next_offset_;
  return true;
}

void BlockReader::claim_range(Block& block) {
  if (at_start_ && skip_lines_ > 0) {
    at_start_ = false;  // a byte-order mark lies in the first line, skipped
    if (!skip_range(block)) return fail(block);
  }
  if (at_start_) {
    at_start_ = false;
    char head[kByteOrderMark.size()];
    if (input_size_ >= sizeof head) {
      if (!read_exactly_at(head, sizeof head, 0)) return fail(block);
      if (std::string_view(head, sizeof head) == kByteOrderMark) next_offset_ = sizeof head;
    }
  }
  block.offset = next_offset_;
  const std::uint64_t remaining = input_size_ - next_offset_;
  std::uint64_t cut = 0;
  bool one_line = false;
  const std::size_t nominal = nominal_;
  block.room = block_room();
  next_nominal();
  if (remaining > nominal) {
    char window[kWindow];
    // Back from the block's nominal end to its last line end...
    for (std::uint64_t end = next_offset_ + nominal; cut == 0 && end > next_offset_;) {
      const std::uint64_t start =
          std::max<std::uint64_t>(next_offset_, end - std::min<std::uint64_t>(end, kWindow));
      const auto length = static_cast<std::size_t>(end - start);
      if (!read_exactly_at(window, length, start)) return fail(block);
      for (std::size_t i = length; i > 0; --i) {
        if (window[i - 1] == '\n') {
          cut = start + i;
          break;
        }
      }
      end = start;
    }
    // ...or, when one line fills the whole block, on to that line's end:
    // the block is that line, held reduced.
    one_line = cut == 0;
    for (std::uint64_t start = next_offset_ + nominal; cut == 0 && start < input_size_;) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, input_size_ - start));
      if (!read_exactly_at(window, length, start)) return fail(block);
      const void* found = std::memchr(window, '\n', length);
      if (found != nullptr)
        cut = start + static_cast<std::uint64_t>(static_cast<const char*>(found) - window) + 1;
      start += length;
    }
  }
  if (cut == 0 || cut >= input_size_) {
    cut = input_size_;
    block.ends_input = true;
    block.room = 0;  // the last block needs only its own size
  }
  block.input_bytes = cut - next_offset_;
  block.long_line = one_line;
  block.size = one_line ? 0 : static_cast<std::size_t>(block.input_bytes);
  next_offset_ = cut;
}

void BlockReader::fail(Block& block) {
  block.read_failed = true;
  block.ends_input = true;
}

void BlockReader::read_stream(Block& block) {
  block.input.reserve(std::max(carry_.size() + nominal_, block_room()));
  next_nominal();
  std::size_t filled = carry_.size();
  if (filled > 0) std::memcpy(block.input.data(), carry_.data(), filled);
  carry_.clear();
  for (;;) {
    char* const data = block.input.data();
    const std::size_t room = block.input.room();
    bool ended = false;
    while (filled < room) {
      const std::ptrdiff_t got = source_.read(data + filled, room - filled);
      if (got < 0) return fail(block);
      if (got == 0) {
        ended = true;
        break;
      }
      filled += static_cast<std::size_t>(got);
    }
    if (skip_lines_ > 0) {
      // Lines to skip: dropped as they arrive, however long.
      std::size_t used = 0;
      while (skip_lines_ > 0 && used < filled) {
        const void* found = std::memchr(data + used, '\n', filled - used);
        if (found == nullptr) {
          used = filled;
        } else {
          used = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
          --skip_lines_;
        }
      }
      block.skipped += used;
      filled -= used;
      std::memmove(data, data + used, filled);
      at_start_ = false;  // a byte-order mark lies in the first line, skipped
      if (!ended) continue;
    }
    if (at_start_ && !ended && filled < kByteOrderMark.size()) {
      // Too little to tell whether a byte-order mark opens the input.
      block.input.reserve(2 * room, filled);
      continue;
    }
    if (at_start_) {
      at_start_ = false;
      if (std::string_view(data, filled).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        filled -= kByteOrderMark.size();
        std::memmove(data, data + kByteOrderMark.size(), filled);
      }
    }
    if (ended) {
      block.size = filled;
      block.input_bytes = filled;
      block.ends_input = true;
      return;
    }
    std::size_t cut = filled;
    while (cut > 0 && data[cut - 1] != '\n') --cut;
    if (cut > 0) {
      block.size = cut;
      block.input_bytes = cut;
      carry_.assign(data + cut, filled - cut);
      return;
    }
    // One line fills the whole block: the block is that line, held reduced.
    return reduce_stream_line(block, filled);
  }
}

void BlockReader::reduce_stream_line(Block& block, std::size_t filled) {
  LineReducer reducer;
  char* const data = block.input.data();
  reducer.feed(data, filled);
  std::uint64_t bytes = filled;
  bool line_end = false;
  for (;;) {
    const std::ptrdiff_t got = source_.read(data, block.input.room());
    if (got < 0) return fail(block);
    if (got == 0) {
      block.ends_input = true;
      break;
    }
    const auto length = static_cast<std::size_t>(got);
    const void* const found = std::memchr(data, '\n', length);
    if (found != nullptr) {
      const auto used = static_cast<std::size_t>(static_cast<const char*>(found) - data);
      reducer.feed(data, used);
      carry_.assign(data + used + 1, length - used - 1);
      bytes += used + 1;
      line_end = true;
      break;
    }
    reducer.feed(data, length);
    bytes += length;
  }
  const std::string& line = reducer.finish();
  block.input.reserve(kMaxReducedLine + 1);
  std::copy(line.begin(), line.end(), block.input.data());
  block.size = line.size();
  if (line_end) block.input.data()[block.size++] = '\n';
  block.input_bytes = bytes;
}

}  // namespace gridsift
