#include "pipeline/offset_writer.h"

namespace gridsift {

void OffsetWriter::settle(Block& block) {
  block.output_offset = next_offset_;
  if (block.failed()) return;  // the run ends at this block
  next_offset_ += block.text_size;
  if (open_row_end_ != 0 && block.first_index + block.parsed.count >= open_row_end_) {
    open_row_end_ = 0;  // this block completes the open row
  }
  if (open_row_end_ == 0 && block.held_row_end != 0) {
    open_row_end_ = block.held_row_end;
    open_row_from_ = block.output_offset + block.held_from;
  }
}

void OffsetWriter::store(Block& block) {
  block.stored = block.failed() || block.text_size == 0 ||
                 sink_.write_at(block.text.items.get(), block.text_size, block.output_offset);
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
