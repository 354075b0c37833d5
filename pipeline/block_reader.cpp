#include "pipeline/block_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "pipeline/kept_long_line.h"
#include "pointfile/input_block.h"
#include "pointfile/long_lines.h"

namespace gridsift {

void BlockReader::claim(Block& block, const std::function<bool()>& may_be_written) {
  try {
    if (positional_) {
      claim_range(block);
    } else {
      read_stream(block, may_be_written);
    }
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
    block.read.ends_input = true;
  }
}

void BlockReader::fill(Block& block) {
  if (!positional_ || block.failed()) return;
  try {
    if (!fill_range(block)) fail(block);
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
  }
}

namespace {

// The position of the first LF in data[from, size), or size.
std::size_t find_line_end(const char* data, std::size_t from, std::size_t size) {
  const void* found = std::memchr(data + from, '\n', size - from);
  return found == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(found) - data);
}

// The position after the last LF in data[0, size), or 0.
std::size_t after_last_line_end(const char* data, std::size_t size) {
  while (size > 0 && data[size - 1] != '\n') --size;
  return size;
}

}  // namespace

std::size_t BlockReader::skip_line_ends(const char* data, std::size_t size) {
  std::size_t used = 0;
  while (skip_lines_ > 0 && used < size) {
    used = std::min(find_line_end(data, used, size) + 1, size);
    if (data[used - 1] == '\n') --skip_lines_;
  }
  skipped_size_ += used;
  return used;
}

LongLineCopy BlockReader::pass_skipped(const std::function<bool(const char*, std::size_t)>& put) {
  if (keep_skipped_ == nullptr) return LongLineCopy::copied;
  if (!skipped_held_) return copy_long_line(LongLinePlace{0, skipped_size_, 0, {}}, source_, put);
  switch (skipped_held_->pass(put)) {
    case HeldBytes::Passed::passed:
      return LongLineCopy::copied;
    case HeldBytes::Passed::refused:
      return LongLineCopy::refused;
    case HeldBytes::Passed::spill_failed:
      return LongLineCopy::spill_failed;
  }
  return LongLineCopy::refused;
}

void BlockReader::end_input_with(Block& block) const {
  block.read.ends_input = true;
  block.read.input_bytes = input_size_ - block.read.offset;  // the empty blocks' shares too
}

bool BlockReader::fill_range(Block& block) {
  const std::uint64_t begin = block.read.offset;
  const std::uint64_t end = block.read.offset + block.read.input_bytes;
  // One read: from the byte before the share (whether a line starts at its
  // beginning: after an LF there) to a window past it (where its last line
  // ends, almost always).
  const std::uint64_t from = block.read.opens_line ? begin : begin - 1;
  const std::uint64_t to = std::min<std::uint64_t>(end + kWindow, input_size_);
  const auto length = static_cast<std::size_t>(to - from);
  const auto share_end = static_cast<std::size_t>(end - from);
  // The bytes go at the offset within a cache line that they have in the
  // file, where the system copies them fastest.
  constexpr std::size_t alignment = InputBlockBuffer::kBlockAlignment;
  const auto lead = static_cast<std::size_t>(from % alignment);
  InputBlockBuffer& buffer = block.buffer();
  buffer.reserve(std::max(block.read.room + alignment, lead + length));  // see buffer_room
  char* data = buffer.data() + lead;
  if (!read_exactly_at(data, length, from)) return false;

  // The block's lines are those that start in its share; none may, when
  // one line covers the whole share (it belongs to a block before it).
  const std::size_t first = block.read.opens_line ? 0 : find_line_end(data, 0, share_end) + 1;
  if (first >= share_end) return true;
  block.read.start = lead + first;
  if (data[share_end - 1] == '\n' || end == input_size_) {
    block.read.size = share_end - first;
    return true;
  }
  const std::size_t line_end = find_line_end(data, share_end, length);
  if (line_end < length) {
    block.read.size = line_end + 1 - first;
    return true;
  }
  if (to == input_size_) {
    // The last line runs to the input's end without an LF.
    block.read.size = length - first;
    end_input_with(block);
    return true;
  }

  // A last line longer than the window: held reduced (pointfile/long_lines.h),
  // read on a window at a time until nothing more of it can matter.
  const std::size_t line_start = first + after_last_line_end(data + first, share_end - first);
  LineReducer reducer(grammar_);
  reducer.feed(data + line_start, length - line_start);
  bool input_ended = false;
  bool line_ended = false;
  char window[kWindow];
  std::uint64_t at = to;
  char last = data[length - 1];  // the byte before `at`
  while (!reducer.complete()) {
    if (at == input_size_) {
      input_ended = true;
      break;
    }
    const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, input_size_ - at));
    if (!read_exactly_at(window, part, at)) return false;
    const std::size_t found = find_line_end(window, 0, part);
    reducer.feed(window, found);
    if (found < part) {
      line_ended = true;
      last = found > 0 ? window[found - 1] : last;
      at += found + 1;
      break;
    }
    last = window[part - 1];
    at += part;
  }
  if (long_lines_ != nullptr) {
    const std::uint64_t offset = from + line_start;
    if (line_ended || input_ended || reducer.fails()) {
      // A line that fails ends the run: where it ends does not matter.
      block.read.long_line_size = at - offset;
      block.read.long_line_crlf = line_ended && last == '\r';
      block.read.long_line_unended = input_ended;
    } else if (!find_long_line_end(block, offset, at, last)) {
      return false;
    }
    block.read.long_line_offset = offset;
  }
  const std::string& line = reducer.finish();
  block.read.holds_reduced_line = true;
  block.read.reduced_lengths = reducer.value_lengths();
  buffer.reserve(lead + line_start + line.size() + 1, lead + line_start);
  data = buffer.data() + lead;
  std::copy(line.begin(), line.end(), data + line_start);
  block.read.size = line_start + line.size() - first;
  // A line read to its LF, or only until nothing more of it mattered, reads
  // the same with a line end; one that runs to the input's end has none,
  // and then the block ends the input: every block after it is empty.
  if (input_ended) {
    end_input_with(block);
  } else {
    data[first + block.read.size++] = '\n';
  }
  return true;
}

bool BlockReader::find_long_line_end(Block& block, std::uint64_t offset, std::uint64_t at,
                                     char last) {
  const std::unique_ptr<char[]> piece(new char[kLongLinePiece]);
  for (;;) {
    if (at == input_size_) {
      block.read.long_line_unended = true;
      break;
    }
    const auto part =
        static_cast<std::size_t>(std::min<std::uint64_t>(kLongLinePiece, input_size_ - at));
    if (!read_exactly_at(piece.get(), part, at)) return false;
    const std::size_t found = find_line_end(piece.get(), 0, part);
    if (found < part) {
      block.read.long_line_crlf = (found > 0 ? piece[found - 1] : last) == '\r';
      at += found + 1;
      break;
    }
    last = piece[part - 1];
    at += part;
  }
  block.read.long_line_size = at - offset;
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
    next_offset_ += skip_line_ends(window, length);
  }
  block.read.skipped = next_offset_;
  return true;
}

void BlockReader::claim_range(Block& block) {
  if (at_start_ && skip_lines_ > 0) {
    at_start_ = false;  // a byte-order mark lies in the first line, skipped
    if (!skip_range(block)) return fail(block);
    first_line_ = next_offset_;
  }
  if (at_start_) {
    at_start_ = false;
    char head[kByteOrderMark.size()];
    if (input_size_ >= sizeof head) {
      if (!read_exactly_at(head, sizeof head, 0)) return fail(block);
      if (std::string_view(head, sizeof head) == kByteOrderMark) next_offset_ = sizeof head;
    }
    first_line_ = next_offset_;
  }
  // The block's bytes are its nominal share of the input; the lines that
  // start in them are the block's, which fill() finds: no byte is read here.
  block.read.offset = next_offset_;
  block.read.opens_line = next_offset_ == first_line_;
  block.read.input_bytes = std::min<std::uint64_t>(nominal_, input_size_ - next_offset_);
  block.read.room = block_room();
  next_nominal();
  next_offset_ += block.read.input_bytes;
  if (next_offset_ >= input_size_) block.read.ends_input = true;
}

void BlockReader::fail(Block& block) {
  block.read.failed = true;
  block.read.ends_input = true;
}

void BlockReader::spill_failed(Block& block, ByteSink& sink) {
  sink.spill_failed(errno != 0 ? errno : EIO);
  block.read.spill_failed = true;
  block.read.ends_input = true;
}

void BlockReader::read_stream(Block& block, const std::function<bool()>& may_be_written) {
  block.buffer().reserve(std::max(carry_.size() + nominal_, block_room()));
  next_nominal();
  std::size_t filled = carry_.size();
  if (filled > 0) std::memcpy(block.buffer().data(), carry_.data(), filled);
  carry_.clear();
  for (;;) {
    char* const data = block.buffer().data();
    const std::size_t room = block.buffer().room();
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
      const std::size_t used = skip_line_ends(data, filled);
      if (skipped_held_ && !skipped_held_->append(data, used)) {
        return spill_failed(block, *keep_skipped_);
      }
      block.read.skipped += used;
      filled -= used;
      std::memmove(data, data + used, filled);
      at_start_ = false;  // a byte-order mark lies in the first line, skipped
      if (!ended) continue;
    }
    if (at_start_ && !ended && filled < kByteOrderMark.size()) {
      // Too little to tell whether a byte-order mark opens the input.
      block.buffer().reserve(2 * room, filled);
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
      block.read.size = filled;
      block.read.input_bytes = filled;
      block.read.ends_input = true;
      return;
    }
    const std::size_t cut = after_last_line_end(data, filled);
    if (cut > 0) {
      block.read.size = cut;
      block.read.input_bytes = cut;
      carry_.assign(data + cut, filled - cut);
      return;
    }
    // One line fills the whole block: the block is that line, held reduced.
    reduce_stream_line(block, filled, may_be_written);
    return;
  }
}

void BlockReader::reduce_stream_line(Block& block, std::size_t filled,
                                     const std::function<bool()>& may_be_written) {
  LineReducer reducer(grammar_);
  char* const data = block.buffer().data();
  reducer.feed(data, filled);
  std::uint64_t bytes = filled;
  bool line_end = false;
  // With long_lines_, the line as read goes on into the long lines' file
  // too, unless it is never written.
  LongLineFile* file = nullptr;
  if (long_lines_ != nullptr && (!may_be_written || may_be_written())) {
    if (long_line_file_ == nullptr || long_line_file_->size >= kLongLineFileSize) {
      long_line_file_.reset();
      errno = 0;
      std::FILE* const opened = long_lines_->open_spill_file();
      if (opened == nullptr) {
        spill_failed(block, *long_lines_);
        return;
      }
      long_line_file_ = std::make_shared<LongLineFile>(opened);
    }
    file = long_line_file_.get();
    block.long_line_file = long_line_file_;
    block.read.long_line_offset = file->size;
  }
  const auto keep = [&](const char* bytes_read, std::size_t size) {
    if (file == nullptr) return true;
    const std::lock_guard<std::mutex> lock(file->mutex);
    errno = 0;
    // Lines are copied out of the file between two pieces.
    if (std::fseek(file->file, 0, SEEK_END) != 0 ||
        std::fwrite(bytes_read, 1, size, file->file) != size) {
      return false;
    }
    file->size += size;
    return true;
  };
  if (!keep(data, filled)) {
    spill_failed(block, *long_lines_);
    return;
  }
  char last = data[filled - 1];  // the byte before those read next
  for (;;) {
    if (reducer.fails()) {
      // The run ends at this line: neither its rest nor the input after it
      // is read, however long (a device that never ends).
      block.read.ends_input = true;
      break;
    }
    const std::ptrdiff_t got = source_.read(data, block.buffer().room());
    if (got < 0) {
      fail(block);
      return;
    }
    if (got == 0) {
      block.read.ends_input = true;
      break;
    }
    const auto length = static_cast<std::size_t>(got);
    const std::size_t used = find_line_end(data, 0, length);
    if (used < length) {
      reducer.feed(data, used);
      if (!keep(data, used + 1)) {
        spill_failed(block, *long_lines_);
        return;
      }
      block.read.long_line_crlf = (used > 0 ? data[used - 1] : last) == '\r';
      carry_.assign(data + used + 1, length - used - 1);
      bytes += used + 1;
      line_end = true;
      break;
    }
    reducer.feed(data, length);
    if (!keep(data, length)) {
      spill_failed(block, *long_lines_);
      return;
    }
    last = data[length - 1];
    bytes += length;
  }
  if (file != nullptr) {
    errno = 0;
    const std::lock_guard<std::mutex> lock(file->mutex);
    if (std::fflush(file->file) != 0) {
      spill_failed(block, *long_lines_);
      return;
    }
    block.read.long_line_size = bytes;
    block.read.long_line_unended = !line_end;
  }
  const std::string& line = reducer.finish();
  block.read.holds_reduced_line = true;
  block.read.reduced_lengths = reducer.value_lengths();
  block.buffer().reserve(kMaxReducedLine + 1);
  std::copy(line.begin(), line.end(), block.buffer().data());
  block.read.size = line.size();
  if (line_end) block.buffer().data()[block.read.size++] = '\n';
  block.read.input_bytes = bytes;
}

}  // namespace gridsift
