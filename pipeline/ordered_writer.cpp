#include "pipeline/ordered_writer.h"

namespace gridsift {

bool OrderedWriter::write(const Block& block) {
  const char* const text = block.text.items.get();
  if (held_row_end_ != 0) {
    if (block.first_index + block.parsed.count < held_row_end_) {
      held_.append(text, block.text_size);  // the whole block lies in the open row
      return true;
    }
    if (!held_.empty() && !put(held_.data(), held_.size())) return false;
    held_.clear();
    held_row_end_ = 0;
  }
  if (block.held_from > 0 && !put(text, block.held_from)) return false;
  if (block.held_row_end != 0) {
    held_.assign(text + block.held_from, block.text_size - block.held_from);
    held_row_end_ = block.held_row_end;
  }
  return true;
}

}  // namespace gridsift
