// The write stage for an output written in order: the blocks' texts in
// input order, the kept points of a row that is not yet complete held back
// until a later block completes it, and dropped if none does.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/block.h"
#include "pipeline/pipeline.h"

namespace gridsift {

class OrderedWriter {
 public:
  explicit OrderedWriter(ByteSink& sink) : sink_(sink) {}

  // Writes `block`, the next in input order, or holds its text back; false
  // when the sink refused it.
  bool write(const Block& block);

  std::uint64_t bytes_written() const { return bytes_written_; }

 private:
  bool put(const char* data, std::size_t size) {
    bytes_written_ += size;
    return sink_.write(data, size);
  }

  ByteSink& sink_;
  std::uint64_t bytes_written_ = 0;
  std::string held_;  // kept points of the row that ends at held_row_end_
  std::uint64_t held_row_end_ = 0;
};

}  // namespace gridsift
