// The write stage for an output that can be written at any offset (a
// regular file): each block's text goes to its own offset, written by any
// thread once the texts before it are sized, so that no thread writes the
// whole output alone. The kept points of a row that is not yet complete are
// written like any other; if the row never completes, the output is cut
// back to where they start. Nothing is held, however wide the rows.
//
// The system writes a file one writer at a time, so the writes are the one
// part of the run no thread can share, and their cost is the system's per
// page of the file: a write that starts and ends on a boundary of
// kOutputAlignment bytes fills whole large pages, where texts of any length
// written where they fall leave a page split between two writes at each
// end, and the pages in between small. So a write ends on such a boundary,
// and the bytes of the text past it wait for the next block's text, which
// is written after them in the same call (less than kOutputAlignment bytes
// are held so, copied once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/block.h"
#include "pipeline/kept_long_line.h"
#include "pipeline/thin_types.h"

namespace gridsift {

// The boundary the output's writes end on, where they can: the size of the
// large pages the system gives a file written in pieces of it.
inline constexpr std::size_t kOutputAlignment = std::size_t{1} << 18;

class OffsetWriter {
 public:
  // `sink` must be positional; the kept long lines are read again from
  // `source` (kept_long_line.h).
  OffsetWriter(ByteSink& sink, ByteSource& source) : sink_(sink), source_(source) {}

  // Writes what the output opens with at its start, as `head` passes it,
  // before the first block is settled; how its copy went (a spill file
  // that failed is the sink's failure, told to it).
  LongLineCopy open(const PassedText& head);

  // Gives `block`, the next finished one in input order, its output offset.
  // One thread at a time.
  void settle(Block& block);

  // Writes the settled block's text at its offset and notes whether it got
  // there (block.stored, or block.unreadable when its kept long line could
  // not be read again; a failure to write its last bytes, held for the next
  // block's, is that block's). Any thread, one at a time, the blocks in
  // input order.
  void store(Block& block);

  // The input has ended: `tail` goes after the kept points, without those
  // of a last row that never completed, and the output is cut there. False
  // on failure.
  bool finish(const std::string& tail);

  // The output's size once finished.
  std::uint64_t bytes_written() const { return next_offset_; }

 private:
  // Writes `size` bytes after those put before, up to the last boundary
  // they reach, and holds the rest. False on failure.
  bool put(const char* data, std::size_t size);
  // Writes the bytes held. False on failure.
  bool flush();

  ByteSink& sink_;
  ByteSource& source_;
  std::vector<char> held_;           // less than kOutputAlignment bytes, grown as needed
  std::uint64_t held_at_ = 0;        // where the bytes held go: the end of what is written
  bool broken_ = false;              // a block's text was not written: none after it is
  std::uint64_t next_offset_ = 0;    // where the next settled block's text goes
  std::uint64_t open_row_end_ = 0;   // the open row ends before this input index; 0: none
  std::uint64_t open_row_from_ = 0;  // where its kept points start in the output
};

}  // namespace gridsift
