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

void OffsetWriter::store(Block& block) {
  block.store.stored =
      block.failed() || block.output.text_size == 0 ||
      sink_.write_at(block.output.text.items.get(), block.output.text_size, block.store.offset);
  if (!block.store.stored || block.failed() || !block.output.long_line_kept) return;
  std::uint64_t offset = block.store.offset + block.output.text_size;
  const LongLineCopy copied =
      copy_long_line(block, source_, [&](const char* data, std::size_t size) {
        if (!sink_.write_at(data, size, offset)) return false;
        offset += size;
        return true;
      });
  if (copied == LongLineCopy::unreadable) {
    block.store.unreadable = true;
  } else if (copied == LongLineCopy::spill_failed) {
    sink_.spill_failed(errno != 0 ? errno : EIO);
  }
  block.store.stored = copied == LongLineCopy::copied;
}

bool OffsetWriter::finish(const std::string& tail) {
  if (open_row_end_ != 0) {
    next_offset_ = open_row_from_;
    open_row_end_ = 0;
  }
  if (!tail.empty() && !sink_.write_at(tail.data(), tail.size(), next_offset_)) return false;
  next_offset_ += tail.size();
  return sink_.truncate(next_offset_);
}

}  // namespace gridsift
