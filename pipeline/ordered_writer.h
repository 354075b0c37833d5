// The write stage for an output written in order: the blocks' texts in
// input order, the kept points of a row that is not yet complete held back
// until a later block completes it, and dropped if none does. An output
// that can be cut back gets them at once, and is cut back at the end if the
// row never completed; for another output they are held in memory up to a
// bound, and beyond it in an unnamed temporary file, so that memory stays
// bounded however wide the rows.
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

  // Notes the block's row break when it is the first in input order; called
  // for every block written, in order.
  void note_rows(const Block& block, std::uint64_t skip_lines);
  void report_rows(ThinResult& result) const;

 private:
  bool put(const char* data, std::size_t size);
  WriteStatus hold(const char* data, std::size_t size);
  WriteStatus release();  // the open row completed: its text goes out

  ByteSink& sink_;
  const bool through_;  // the sink can be cut back: an open row is written at once
  const std::size_t in_memory_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t held_row_end_ = 0;   // the open row ends before this input index; 0: none
  std::uint64_t open_row_from_ = 0;  // through: where the open row's text starts in the output
  std::string held_;                 // otherwise: the open row's latest text
  std::FILE* spilled_ = nullptr;     // and what came before it, when held_ was full
  RowBreak row_break_;               // the first in input order
  std::uint64_t row_break_line_ = 0;
  std::int32_t row_break_column_ = 0;
};

}  // namespace gridsift
