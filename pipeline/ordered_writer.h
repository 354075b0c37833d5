// The write stage for an output written in order: the blocks' texts in
// input order, the kept points of a row that is not yet complete held back
// until a later block completes it, and dropped if none does. They are held
// in memory up to a bound, and beyond it in an unnamed temporary file, so
// that memory stays bounded however wide the rows. (An output that can be
// written at any offset goes through offset_writer.h instead.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "pipeline/block.h"
#include "pipeline/pipeline.h"

namespace gridsift {

enum class WriteStatus {
  written,
  sink_failed,  // the sink refused the text
  no_room,      // no memory or temporary file for the text held back
};

class OrderedWriter {
 public:
  // Holds up to `in_memory` bytes of an open row in memory.
  OrderedWriter(ByteSink& sink, std::size_t in_memory);
  ~OrderedWriter();
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Writes `block`, the next in input order, or holds its text back.
  WriteStatus write(const Block& block);

  // The input has ended: the kept points of a row that never completed are
  // dropped, or cut back from the output.
  WriteStatus finish();

  // The bytes the output holds.
  std::uint64_t bytes_written() const { return bytes_written_; }

 private:
  bool put(const char* data, std::size_t size);
  WriteStatus hold(const char* data, std::size_t size);
  WriteStatus release();  // the open row completed: its text goes out

  ByteSink& sink_;
  const std::size_t in_memory_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t held_row_end_ = 0;  // the open row ends before this input index; 0: none
  std::string held_;                // the open row's latest text
  std::FILE* spilled_ = nullptr;    // and what came before it, when held_ was full
};

}  // namespace gridsift
