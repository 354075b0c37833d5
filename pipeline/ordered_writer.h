// The write stage for an output written in order: the blocks' texts in
// input order, the kept points of a row that is not yet complete held back
// until a later block completes it, and dropped if none does; with the edges
// kept, the rows that may be the last complete one until the input ends.
// Both are held as held_bytes.h holds bytes, so that memory stays bounded
// however wide the rows. (An output that can be written at any offset goes
// through offset_writer.h instead.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/block.h"
#include "pipeline/held_bytes.h"
#include "pipeline/kept_long_line.h"
#include "pipeline/thin_types.h"
#include "thinning/thinning.h"

namespace gridsift {

enum class WriteStatus {
  written,
  sink_failed,  // the sink refused the text, or its spill file failed
  unreadable,   // a kept long line could not be read again (kept_long_line.h)
};

class OrderedWriter {
 public:
  // Holds up to `in_memory` bytes of an open row in memory, and an eighth
  // of that of each row that may be the last complete one; the kept long
  // lines are read again from `source` (kept_long_line.h).
  OrderedWriter(ByteSink& sink, ByteSource& source, std::size_t in_memory);
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Writes what the output opens with, before the first block, as `head`
  // passes it.
  WriteStatus open(const PassedText& head);

  // Writes `block`, the next in input order, or holds its text back.
  WriteStatus write(const Block& block);

  // The input has ended after `points` points with the row width `width`
  // (0: one row): the kept points of a row that never completed are
  // dropped; with the edges kept, the first row's last place when the input
  // is one row, or the last complete row when it is no kept row, is written
  // as the settings ask; then `tail`.
  WriteStatus finish(std::uint64_t points, std::uint64_t width, const GridSteps& steps,
                     const ThinSettings& settings, const std::string& tail);

  // The bytes the output holds.
  std::uint64_t bytes_written() const { return bytes_written_; }

  // With ThinSettings::tally_rounding: the reals of the edge points written
  // here (the first row's last place, the last complete row) that the six
  // digits changed; the blocks' own points are tallied with their texts.
  const RoundingTally& edge_rounding() const { return edge_rounding_; }

  // With ThinSettings::note_beyond_longitude_latitude: an edge point
  // written here cannot be longitude and latitude.
  bool edges_beyond_longitude_latitude() const { return beyond_longitude_latitude_; }

 private:
  bool put(const char* data, std::size_t size);
  WriteStatus hold(const char* data, std::size_t size);
  WriteStatus release();  // the open row completed: its text goes out
  // Passes the bytes `held` to `to` (which puts them out); a refusal is
  // the sink's failure.
  WriteStatus pass(HeldBytes& held, const std::function<bool(const char*, std::size_t)>& to);
  // The block's kept long line, after its text: put, or held with the open row.
  WriteStatus put_long_line(const Block& block, bool held);
  // A spill file failed: the sink is told why, with errno's value.
  WriteStatus spill_failed();
  // What a copy of kept long lines (kept_long_line.h) means for the run,
  // `put` being the status of the last piece it put.
  WriteStatus copy_status(LongLineCopy copied, WriteStatus put);
  bool put(const std::string& text) { return put(text.data(), text.size()); }
  // Text kept aside, its long lines copied from where they were read.
  WriteStatus put(const VerbatimText& text);
  // The edges finish() writes.
  WriteStatus put_edges(std::uint64_t points, std::uint64_t width, const GridSteps& steps,
                        const ThinSettings& settings);
  // The first row's last place is known once a block starts the second row:
  // the point before that block's first one, held back from the block
  // before, is written first when the second row starts right there.
  WriteStatus write_first_row_last(const Block& block);
  // Keeps the text of the rows that may be the last complete one: the last
  // two rows reached, each gathered from the blocks it spans. False when
  // a spill file failed.
  bool keep_edge_rows(const Block& block);

  // A row that may be the last complete one, gathered from the blocks it
  // spans: its kept points' records (GridPoint), formatted only if it is,
  // or with --verbatim their lines as read, but for the long lines held
  // reduced, which are referred to by where they were read and go at their
  // offsets in those bytes.
  struct EdgeRow {
    std::uint64_t row;
    HeldBytes bytes;
    std::vector<std::pair<std::uint64_t, LongLinePlace>> long_lines;
  };
  // Writes the edge row `row` as the settings ask.
  WriteStatus put(EdgeRow& row, const ThinSettings& settings);

  ByteSink& sink_;
  ByteSource& source_;
  std::uint64_t bytes_written_ = 0;
  std::uint64_t held_row_end_ = 0;         // the open row ends before this input index; 0: none
  HeldBytes held_;                         // the open row's text
  VerbatimText first_row_last_;            // the last point so far while in the first row
  RoundingTally first_row_last_rounding_;  // of that point's reals
  RoundingTally edge_rounding_;
  bool beyond_longitude_latitude_ = false;
  std::size_t edge_rows_ = 0;  // rows that may be the last complete one
  EdgeRow edge_[2];
};

}  // namespace gridsift
