#include "pipeline/offset_writer.h"

#include <cerrno>

#include "pipeline/kept_long_line.h"

namespace gridsift {

void OffsetWriter::settle(Block& block) {
  block.store.offset = next_offset_;
  if (block.failed()) return;  // the run ends at this block
  next_offset_ += block.text_bytes();
  if (open_row_end_ != 0 && block.place.first_index + block.scan.parsed.count >= open_row_end_) {
    open_row_end_ = 0;  // this block completes the open row
  }
  if (open_row_end_ == 0 && block.output.held_row_end != 0) {
    open_row_end_ = block.output.held_row_end;
    open_row_from_ = block.store.offset + block.output.held_from;
  }
}

LongLineCopy OffsetWriter::open(const PassedText& head) {
  const LongLineCopy copied = head([this](const char* data, std::size_t size) {
    next_offset_ += size;
    return put(data, size);
  });
  if (copied == LongLineCopy::spill_failed) sink_.spill_failed(errno != 0 ? errno : EIO);
  broken_ = copied != LongLineCopy::copied;
  return copied;
}

bool OffsetWriter::put(const char* data, std::size_t size) {
  const std::uint64_t end = held_at_ + held_.size() + size;
  const std::uint64_t boundary = end - end % kOutputAlignment;
  if (boundary <= held_at_) {
    // Short of the next boundary: all of it is held.
    held_.insert(held_.end(), data, data + size);
    return true;
  }
  const std::size_t now = static_cast<std::size_t>(boundary - (held_at_ + held_.size()));
  const ByteSink::Piece pieces[] = {{held_.data(), held_.size()}, {data, now}};
  if (!sink_.write_pieces_at(pieces, 2, held_at_)) return false;
  held_at_ = boundary;
  held_.assign(data + now, data + size);
  return true;
}

bool OffsetWriter::flush() {
  if (held_.empty()) return true;
  if (!sink_.write_at(held_.data(), held_.size(), held_at_)) return false;
  held_at_ += held_.size();
  held_.clear();
  return true;
}

void OffsetWriter::store(Block& block) {
  if (block.failed()) {
    block.store.stored = true;  // the run ends at this block
    return;
  }
  if (broken_) return;  // the run ends at the block whose text was not written
  GRIDSIFT_ASSERT(block.store.offset == held_at_ + held_.size());  // in order, one after another
  block.store.stored = put(block.output.text.items.get(), block.output.text_size);
  broken_ = !block.store.stored;
  if (!block.store.stored || !block.output.long_line_kept) return;
  const LongLineCopy copied = copy_long_line(
      block, source_, [&](const char* data, std::size_t size) { return put(data, size); });
  if (copied == LongLineCopy::unreadable) {
    block.store.unreadable = true;
  } else if (copied == LongLineCopy::spill_failed) {
    sink_.spill_failed(errno != 0 ? errno : EIO);
  }
  block.store.stored = copied == LongLineCopy::copied;
  broken_ = !block.store.stored;
}

bool OffsetWriter::finish(const std::string& tail) {
  if (!flush()) return false;
  if (open_row_end_ != 0) {
    next_offset_ = open_row_from_;
    open_row_end_ = 0;
  }
  if (!tail.empty() && !sink_.write_at(tail.data(), tail.size(), next_offset_)) return false;
  next_offset_ += tail.size();
  return sink_.truncate(next_offset_);
}

}  // namespace gridsift
