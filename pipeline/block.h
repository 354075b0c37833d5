// A block on its way through the data path's stages, and the storage its
// parts live in. Each stage fills its own part; a slot's block is recycled
// from one block of the input to the next.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pointfile/assertions.h"
#include "pointfile/format.h"
#include "pointfile/grid_point.h"
#include "pointfile/input_block.h"
#include "pointfile/line_reader.h"
#include "pointfile/long_lines.h"
#include "thinning/grid_rules.h"

namespace gridsift {

// Storage that grows and is reused from block to block. Its bytes start
// uninitialised: zeroing them first would only touch every page for nothing.
template <typename T>
struct Storage {
  // Grown by copying bytes, and left uninitialised.
  static_assert(std::is_trivially_copyable<T>::value, "Storage holds plain values only");
  std::unique_ptr<T[]> items;
  std::size_t capacity = 0;

  // Makes room for `wanted` items, keeping the first `kept`.
  void reserve(std::size_t wanted, std::size_t kept = 0) {
    if (wanted <= capacity) return;
    const std::size_t grown = std::max(wanted, capacity + capacity / 2);
    std::unique_ptr<T[]> larger(new T[grown]);
    if (kept > 0) std::memcpy(larger.get(), items.get(), kept * sizeof(T));
    items = std::move(larger);
    capacity = grown;
  }
};

// A buffer that input blocks are read into. Each thread has its own few,
// into which it reads while they are free, so that the system's copy writes
// into memory already in that core's cache, not into memory last touched by
// another core (which costs the copy twice as much); it takes another
// thread's only when its own are all in use. A buffer is lent to one block
// at a time, from the read until the block's lines are no longer needed,
// and given back by whichever thread is done with it.
struct ReadBuffer {
  InputBlockBuffer buffer;
  std::atomic<bool> lent{false};
};

// The read buffers of a run, as many as blocks can be in flight: a block
// about to be read always finds one free. Buffer i is thread (i mod
// threads)'s own, and a thread reads into the one it read into last
// whenever it can: one buffer stays in a core's cache, two no longer do.
//
// Where the system has transparent huge pages, the buffers of a run on
// several threads lie in one region of them: their pages are then touched
// (and zeroed, and mapped) a few megabytes at a time when first read into,
// not each of their thousand small pages apart (read_buffers.cpp).
class ReadBuffers {
 public:
  // `count` buffers that start with `room` bytes each (they grow beyond
  // them if they must).
  ReadBuffers(std::size_t count, unsigned threads, std::size_t room);
  ReadBuffers(const ReadBuffers&) = delete;
  ReadBuffers& operator=(const ReadBuffers&) = delete;
  ~ReadBuffers();

  // A free buffer, now lent: the one `thread` took last if it is free, else
  // another of its own, else any. One thread at a time.
  ReadBuffer& lend(unsigned thread) {
    GRIDSIFT_ASSERT(thread < threads_);
    std::size_t& last = last_[thread];
    if (take(last)) return buffers_[last];
    for (std::size_t i = thread % threads_; i < count_; i += threads_) {
      if (take(i)) return buffers_[last = i];
    }
    for (std::size_t i = 0; i < count_; ++i) {
      if (take(i)) return buffers_[i];
    }
    GRIDSIFT_ASSERT(false && "more blocks in flight than read buffers");
    return buffers_[0];
  }

 private:
  bool take(std::size_t i) {
    if (buffers_[i].lent.load(std::memory_order_acquire)) return false;
    buffers_[i].lent.store(true, std::memory_order_relaxed);
    return true;
  }

  std::unique_ptr<ReadBuffer[]> buffers_;
  std::size_t count_;
  unsigned threads_;
  std::vector<std::size_t> last_;  // by thread: the buffer it took last of its own
  void* region_ = nullptr;         // the huge pages the buffers start in, if any
  std::size_t region_size_ = 0;
};

// An unnamed temporary file that the long lines of a stream are copied
// into, one after another, as they stream past (block_reader.h), so that
// however many of them wait to be written, few files are open: the thread
// reading the stream appends to it while others copy lines out of it, one
// at a time. Closed once no line in it is referred to any more.
struct LongLineFile {
  explicit LongLineFile(std::FILE* opened) : file(opened) {}
  ~LongLineFile() { std::fclose(file); }
  LongLineFile(const LongLineFile&) = delete;
  LongLineFile& operator=(const LongLineFile&) = delete;

  std::FILE* const file;
  std::mutex mutex;        // held while the file is positioned and read or written
  std::uint64_t size = 0;  // the bytes appended so far (by the reading thread)
};

// Where a long line held reduced was read, for its bytes to be copied from
// there when it is written (kept_long_line.h): at `offset` in a positional
// input, or in `file`, the temporary file they were copied into; then the
// line end it gets when it has none (0, or 1 for LF, 2 for CR LF).
struct LongLinePlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::size_t end = 0;
  std::shared_ptr<LongLineFile> file;
};

// Lines kept as read (--verbatim) that may outlive their block: their text,
// but for the long lines held reduced among them, which are referred to by
// where they were read and go at their offsets in `text`, in order.
struct VerbatimText {
  std::string text;
  std::vector<std::pair<std::size_t, LongLinePlace>> long_lines;

  bool empty() const { return text.empty() && long_lines.empty(); }
  void clear() {
    text.clear();
    long_lines.clear();
  }
  void add_long_line(LongLinePlace place) {
    long_lines.emplace_back(text.size(), std::move(place));
  }
  void append(const VerbatimText& more) {
    for (const auto& line : more.long_lines) {
      long_lines.emplace_back(text.size() + line.first, line.second);
    }
    text += more.text;
  }
};

// One block on its way through the stages: a part per stage, which that
// stage fills and the stages after it read. A slot's block is recycled when
// the next block is claimed into it, every part at once: a stage finds its
// part as recycle() left it, and never clears another's. The storage a part
// keeps from block to block is kept; only what describes the block goes.
struct Block {
  // Filled when the block is claimed and read (block_reader.h): whole lines
  // in the `size` bytes of buffer() from `start` on (a block of a file is
  // read with the bytes around its lines); from a positional input, its
  // share of the input starts at `offset`.
  struct Read {
    ReadBuffer* borrowed = nullptr;  // lent by ReadBuffers, from the claim on
    std::size_t start = 0;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    // the bytes of input the block stands for: from a positional input its
    // share of the input, from `offset` on; otherwise `size`, unless it
    // holds a long line reduced (pointfile/long_lines.h)
    std::uint64_t input_bytes = 0;
    std::uint64_t skipped = 0;  // bytes of skipped lines before the block (the first only)
    // whether the block's last line is a long line held reduced, and the
    // lengths of its values as read
    bool holds_reduced_line = false;
    ReducedValueLengths reduced_lengths;
    // With the long lines kept as read (--verbatim): the reduced line as it
    // was read, its line end included when it has one, and whether that is
    // CR LF; it starts at long_line_offset in a positional input, or in
    // long_line_file, which its bytes were copied into from any other input.
    // 0: none, also for a stream's line that is never written.
    std::uint64_t long_line_size = 0;
    std::uint64_t long_line_offset = 0;
    bool long_line_crlf = false;
    bool long_line_unended = false;  // it runs to the input's end without a line end
    // positional: the share starts where a line starts (the first block's)
    bool opens_line = false;
    std::size_t room = 0;  // what the buffer is given at once (see block_room)
    bool ends_input = false;
    bool failed = false;
    // the file long_line_file was to be could not be made or written
    bool spill_failed = false;
  };
  // A read is all values: recycling it is assigning a new one.
  static_assert(std::is_trivially_copyable<Read>::value, "Read is reset by assignment");

  // Filled by the parse stage (parse_block): the lines checked and counted
  // (`parsed`, whose points are not filled in), the 0-based indices of the
  // lines whose column is `first_column`; and, when every line is converted
  // (converted_all), their points. The place stage lists them again when
  // the grid's first column turns out to be another (see Placement).
  struct Scan {
    Storage<GridPoint> points;
    Storage<std::uint32_t> first_column_lines;
    // with ends_listed (--verbatim): by line, the offset just past its LF
    // (see scan_lines), so that the kept lines are copied without a search
    Storage<std::uint32_t> line_ends;
    ParsedLines parsed;
    std::size_t first_column_count = 0;
    double first_column = 0;                   // the column first_column_lines lists the lines of
    LineGrammar grammar = LineGrammar::loose;  // of the parse, for every conversion
    bool converted_all = false;
    bool ends_listed = false;

    void reset() {
      parsed = ParsedLines{};
      first_column_count = 0;
      first_column = 0;
      grammar = LineGrammar::loose;
      converted_all = false;
      ends_listed = false;
    }
  };

  // Filled by the place stage (Placement::place), in input order: where the
  // block's points stand in the input.
  struct Place {
    std::uint64_t first_index = 0;
    std::uint64_t width_before = 0;  // the row width found before the block; 0: none yet
    std::uint64_t width_after = 0;   // and after it
    bool crlf_before = false;        // the line before the block's first ends with CR LF
    double first_column = 0;         // the grid's first column, once a point is placed
  };
  static_assert(std::is_trivially_copyable<Place>::value, "Place is reset by assignment");

  // Filled by the finish stage (select_and_format) for the write stage:
  // what the block's rows show, and its text.
  struct Output {
    // examine: where the block's first-column points break the rows (with the
    // line and column the user is told of), and (check only) its first
    // point off its place
    RowBreakReport row_break;
    MisplacedPoint misplaced;
    // select and format: the kept points' positions in the block and their
    // text; text[held_from, text_size) belongs to a row that ends at
    // held_row_end, after this block (0: none)
    Storage<std::uint32_t> kept;
    Storage<GridPoint> kept_points;  // the kept lines, converted, in order
    Storage<char> text;
    std::size_t text_size = 0;
    // --verbatim, when the block's long line is kept: it follows the text,
    // its long_line_size bytes copied from where they were read as the text
    // is written (kept_long_line.h), then the line end it gets when it has
    // none (0, or 1 for LF, 2 for CR LF). It is held with the open row when
    // there is one, being the block's last line.
    bool long_line_kept = false;
    std::size_t long_line_end = 0;
    std::size_t held_from = 0;
    std::uint64_t held_row_end = 0;
    // with ThinSettings::tally_rounding: the kept reals the six digits
    // changed, of the rows that complete within the block and of the held
    // row
    RoundingTally rounding;
    RoundingTally held_rounding;
    // keep edges: the kept points of the rows that may be the last complete
    // one (see edge_row_candidates), converted, since only one such row is ever
    // written and formatting them all would cost more; and, while the block
    // lies in the first row, its last point, formatted, which may be that
    // row's last place
    Storage<std::uint32_t> edge_positions;
    std::size_t edge_rows = 0;
    std::uint64_t edge_row[2] = {0, 0};
    Storage<GridPoint> edge_points[2];  // edge_point_count[r] of them for row r
    std::size_t edge_point_count[2] = {0, 0};
    // --verbatim: those points' lines as read instead, row after row (one
    // text, so that a block's candidates take no more than its lines), row
    // r's ending at edge_lines_end[r]; a long line among them, the block's
    // last line, is its last row's
    VerbatimText edge_lines;
    std::size_t edge_lines_end[2] = {0, 0};
    VerbatimText first_row_last;
    RoundingTally first_row_last_rounding;  // with ThinSettings::tally_rounding
    // with ThinSettings::note_beyond_longitude_latitude: a kept point's
    // third value lies beyond ±180 or its fourth beyond ±90
    bool beyond_longitude_latitude = false;
    // a kept line lacks a field asked for, or holds no number there: the
    // failure, and the line's index in the block
    LineFailure field_failure;
    std::uint32_t field_failure_index = 0;

    void reset() {
      row_break = RowBreakReport{};
      misplaced = MisplacedPoint{};
      text_size = 0;
      long_line_kept = false;
      long_line_end = 0;
      held_from = 0;
      held_row_end = 0;
      rounding = RoundingTally{};
      held_rounding = RoundingTally{};
      edge_rows = 0;
      for (std::size_t r = 0; r < 2; ++r) {
        edge_row[r] = 0;
        edge_point_count[r] = 0;
        edge_lines_end[r] = 0;
      }
      edge_lines.clear();
      first_row_last.clear();
      first_row_last_rounding = RoundingTally{};
      beyond_longitude_latitude = false;
      field_failure = LineFailure{};
      field_failure_index = 0;
    }
  };

  // Filled by the settle and store stages, for an output written at any
  // offset: where the text goes, and whether it got there.
  struct Store {
    std::uint64_t offset = 0;
    bool stored = false;
    bool unreadable = false;  // a kept long line could not be read again
  };
  static_assert(std::is_trivially_copyable<Store>::value, "Store is reset by assignment");

  Read read;
  Scan scan;
  Place place;
  Output output;
  Store store;
  // The file a stream's long line was copied into (Read::long_line_size),
  // shared with the lines before and after it.
  std::shared_ptr<LongLineFile> long_line_file;
  // Memory some stage could not have: the block fails, whichever stage it
  // was.
  bool out_of_memory = false;

  // Makes the block ready for the next block claimed into its slot: its read
  // buffer is given back and every part is as new, but for its storage.
  void recycle() {
    give_back();
    read = Read{};
    scan.reset();
    place = Place{};
    output.reset();
    store = Store{};
    long_line_file.reset();
    out_of_memory = false;
  }

  // Where the block's long line was read, with the line end it gets.
  LongLinePlace long_line_place(std::size_t end) const {
    return LongLinePlace{read.long_line_offset, read.long_line_size, end, long_line_file};
  }

  bool failed() const {
    return read.failed || read.spill_failed || out_of_memory || scan.parsed.failure.failed ||
           output.field_failure.failed;
  }

  // The bytes the block's text stands for: with its kept long line.
  std::uint64_t text_bytes() const {
    return output.text_size +
           (output.long_line_kept ? read.long_line_size + output.long_line_end : 0);
  }

  // Non-const on purpose: the buffer is reached through a pointer, but only a
  // stage that may change the block may change its bytes.
  InputBlockBuffer& buffer() {  // NOLINT(readability-make-member-function-const)
    GRIDSIFT_ASSERT(read.borrowed != nullptr);
    return read.borrowed->buffer;
  }
  const InputBlockBuffer& buffer() const {
    GRIDSIFT_ASSERT(read.borrowed != nullptr);
    return read.borrowed->buffer;
  }

  // Gives the read buffer back once the block's lines are no longer read.
  void give_back() {
    if (read.borrowed == nullptr) return;
    read.borrowed->lent.store(false, std::memory_order_release);
    read.borrowed = nullptr;
  }

  // The block's lines, as the line readers take them.
  PaddedBlock lines() { return buffer().block(read.start, read.size); }
};

}  // namespace gridsift
