// The write stage for an output that can be written at any offset (a
// regular file): each block's text goes to its own offset, written by any
// thread once the texts before it are sized, so that no thread writes the
// whole output alone. The kept points of a row that is not yet complete are
// written like any other; if the row never completes, the output is cut
// back to where they start. Nothing is held, however wide the rows.
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/block.h"
#include "pipeline/thin_types.h"

namespace gridsift {

class OffsetWriter {
 public:
  // `sink` must be positional; the kept long lines are read again from
  // `source` (kept_long_line.h).
  OffsetWriter(ByteSink& sink, ByteSource& source) : sink_(sink), source_(source) {}

  // Writes what the output opens with at its start, before the first block
  // is settled. False on failure.
  bool open(const std::string& head) {
    next_offset_ = head.size();
    return head.empty() || sink_.write_at(head.data(), head.size(), 0);
  }

  // Gives `block`, the next finished one in input order, its output offset.
  // One thread at a time.
  void settle(Block& block);

  // Writes the settled block's text at its offset and notes whether it got
  // there (block.stored, or block.unreadable when its kept long line could
  // not be read again); any thread, several at once.
  void store(Block& block);

  // The input has ended: `tail` goes after the kept points, without those
  // of a last row that never completed, and the output is cut there. False
  // on failure.
  bool finish(const std::string& tail);

  // The output's size once finished.
  std::uint64_t bytes_written() const { return next_offset_; }

 private:
  ByteSink& sink_;
  ByteSource& source_;
  std::uint64_t next_offset_ = 0;    // where the next settled block's text goes
  std::uint64_t open_row_end_ = 0;   // the open row ends before this input index; 0: none
  std::uint64_t open_row_from_ = 0;  // where its kept points start in the output
};

}  // namespace gridsift
