// The data path that pipeline.h describes: the stages, each a function of a
// block, then the two ways to run them, in turn on the calling thread or on
// workers around a ring of blocks.
#include "pipeline/pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pointfile/input_block.h"
#include "pointfile/line_reader.h"
#include "thinning/thinning.h"

namespace gridsift {
namespace {

// Storage that grows and is reused from block to block. Its bytes start
// uninitialised: zeroing them first would only touch every page for nothing.
template <typename T>
struct Storage {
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

// One block on its way through the stages; each stage fills its part.
struct Block {
  // read: whole lines in input's first `size` bytes; from a positional
  // input, its bytes from `offset` on
  InputBlockBuffer input;
  std::uint64_t offset = 0;
  std::size_t size = 0;
  std::size_t room = 0;  // what the buffer is given at once (see block_room)
  bool ends_input = false;
  bool read_failed = false;
  // parse
  Storage<GridPoint> points;
  ParsedLines parsed;
  bool out_of_memory = false;
  // place: where the block's points stand in the input
  std::uint64_t first_index = 0;
  std::uint64_t width_before = 0;  // the row width found before the block; 0: none yet
  std::uint64_t width_after = 0;   // and after it
  std::uint64_t skipped = 0;       // bytes of skipped lines before the block (the first only)
  // select and format: the kept points' positions in the block and their
  // text; text[held_from, text_size) belongs to a row that ends at
  // held_row_end, after this block (0: none)
  Storage<std::uint32_t> kept;
  Storage<char> text;
  std::size_t text_size = 0;
  std::size_t held_from = 0;
  std::uint64_t held_row_end = 0;
  // keep edges: the kept points of the rows that may be the last complete
  // one (see edge_row_candidates), copied, since only one such row is ever
  // written and formatting them all would cost more; and, while the block
  // lies in the first row, its last point, formatted, which may be that
  // row's last place
  Storage<std::uint32_t> edge_positions;
  std::size_t edge_rows = 0;
  std::uint64_t edge_row[2] = {0, 0};
  std::vector<GridPoint> edge_points[2];
  std::string first_row_last;
  // examine: where the block's column-0 points break the rows, and (check
  // only) its first point off its place
  Storage<std::uint32_t> column_zero;
  RowBreak row_break;
  std::int32_t row_break_column = 0;
  MisplacedPoint misplaced;

  bool failed() const { return read_failed || out_of_memory || parsed.failed; }
};

// The read stage: cuts the input into blocks of whole lines.
class BlockReader {
 public:
  BlockReader(ByteSource& source, std::size_t block_size, std::uint64_t skip_lines)
      : source_(source),
        skip_lines_(skip_lines),
        block_size_(std::max<std::size_t>(block_size, 1)),
        nominal_(std::min(block_size_, kFirstBlockSize)),
        positional_(source.size(input_size_)) {}

  // Takes the next block, one thread at a time: at least block_size bytes
  // unless the input ends, cut after the last line end in them. From a
  // positional input only the block's place is taken, for fill() to read;
  // otherwise its bytes are read here. The last block has ends_input set,
  // and so does a block whose read failed.
  void claim(Block& block) {
    block.size = 0;
    block.skipped = 0;
    block.ends_input = false;
    block.read_failed = false;
    block.out_of_memory = false;
    block.parsed = ParsedLines{};
    block.row_break = RowBreak{};
    block.misplaced = MisplacedPoint{};
    try {
      if (positional_) {
        claim_range(block);
      } else {
        read_stream(block);
      }
    } catch (const std::bad_alloc&) {
      block.out_of_memory = true;
      block.ends_input = true;
    }
  }

  // Reads the bytes of a block that claim() placed; several threads may
  // fill their blocks at once.
  void fill(Block& block) {
    if (!positional_ || block.failed()) return;
    try {
      // The room taken when the block was claimed: the reader's own sizes
      // belong to the claiming thread.
      block.input.reserve(std::max(block.size, block.room));
    } catch (const std::bad_alloc&) {
      block.out_of_memory = true;
      return;
    }
    if (!read_exactly_at(block.input.data(), block.size, block.offset)) {
      block.read_failed = true;
      block.ends_input = true;
    }
  }

 private:
  // Positional inputs are searched for a block's last line end through a
  // small window, read on its own; lines are far shorter than this.
  static constexpr std::size_t kWindow = 4096;

  // The room a block's buffer gets at once: a block and the start of a line
  // carried over, so that a slot's buffer is allocated (and its pages
  // touched) once, not again for every slightly longer block.
  std::size_t block_room() const { return nominal_ + nominal_ / 8; }

  // The first blocks are small and each is twice the one before, up to the
  // block size: a small input needs little memory, and the workers get
  // their first blocks sooner.
  static constexpr std::size_t kFirstBlockSize = std::size_t{1} << 12;
  void next_nominal() { nominal_ = std::min(2 * nominal_, block_size_); }

  bool read_exactly_at(char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
      const std::ptrdiff_t got = source_.read_at(data, size, offset);
      // Fewer bytes than the size said: the file shrank while it was read.
      if (got <= 0) return false;
      data += got;
      size -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

  // Passes over the lines to skip at the start of a positional input.
  bool skip_range(Block& block) {
    char window[kWindow];
    while (skip_lines_ > 0 && next_offset_ < input_size_) {
      const auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, input_size_ - next_offset_));
      if (!read_exactly_at(window, length, next_offset_)) return false;
      std::size_t used = 0;
      while (skip_lines_ > 0 && used < length) {
        const void* found = std::memchr(window + used, '\n', length - used);
        if (found == nullptr) {
          used = length;
        } else {
          used = static_cast<std::size_t>(static_cast<const char*>(found) - window) + 1;
          --skip_lines_;
        }
      }
      next_offset_ += used;
    }
    block.skipped = next_offset_;
    return true;
  }

  void claim_range(Block& block) {
    if (at_start_ && skip_lines_ > 0) {
      at_start_ = false;  // a byte-order mark lies in the first line, skipped
      if (!skip_range(block)) return fail(block);
    }
    if (at_start_) {
      at_start_ = false;
      char head[kByteOrderMark.size()];
      if (input_size_ >= sizeof head) {
        if (!read_exactly_at(head, sizeof head, 0)) return fail(block);
        if (std::string_view(head, sizeof head) == kByteOrderMark) next_offset_ = sizeof head;
      }
    }
    block.offset = next_offset_;
    const std::uint64_t remaining = input_size_ - next_offset_;
    std::uint64_t cut = 0;
    const std::size_t nominal = nominal_;
    block.room = block_room();
    next_nominal();
    if (remaining > nominal) {
      char window[kWindow];
      // Back from the block's nominal end to its last line end...
      for (std::uint64_t end = next_offset_ + nominal; cut == 0 && end > next_offset_;) {
        const std::uint64_t start =
            std::max<std::uint64_t>(next_offset_, end - std::min<std::uint64_t>(end, kWindow));
        const auto length = static_cast<std::size_t>(end - start);
        if (!read_exactly_at(window, length, start)) return fail(block);
        for (std::size_t i = length; i > 0; --i) {
          if (window[i - 1] == '\n') {
            cut = start + i;
            break;
          }
        }
        end = start;
      }
      // ...or, when one line fills the whole block, on to that line's end.
      for (std::uint64_t start = next_offset_ + nominal; cut == 0 && start < input_size_;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, input_size_ - start));
        if (!read_exactly_at(window, length, start)) return fail(block);
        const void* found = std::memchr(window, '\n', length);
        if (found != nullptr)
          cut = start + static_cast<std::uint64_t>(static_cast<const char*>(found) - window) + 1;
        start += length;
      }
    }
    if (cut == 0 || cut >= input_size_) {
      cut = input_size_;
      block.ends_input = true;
      block.room = 0;  // the last block needs only its own size
    }
    block.size = static_cast<std::size_t>(cut - next_offset_);
    next_offset_ = cut;
  }

  static void fail(Block& block) {
    block.read_failed = true;
    block.ends_input = true;
  }

  void read_stream(Block& block) {
    block.input.reserve(std::max(carry_.size() + nominal_, block_room()));
    next_nominal();
    std::size_t filled = carry_.size();
    if (filled > 0) std::memcpy(block.input.data(), carry_.data(), filled);
    carry_.clear();
    for (;;) {
      char* const data = block.input.data();
      const std::size_t room = block.input.room();
      bool ended = false;
      while (filled < room) {
        const std::ptrdiff_t got = source_.read(data + filled, room - filled);
        if (got < 0) return fail(block);
        if (got == 0) {
          ended = true;
          break;
        }
        filled += static_cast<std::size_t>(got);
      }
      if (skip_lines_ > 0) {
        // Lines to skip: dropped as they arrive, however long.
        std::size_t used = 0;
        while (skip_lines_ > 0 && used < filled) {
          const void* found = std::memchr(data + used, '\n', filled - used);
          if (found == nullptr) {
            used = filled;
          } else {
            used = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
            --skip_lines_;
          }
        }
        block.skipped += used;
        filled -= used;
        std::memmove(data, data + used, filled);
        at_start_ = false;  // a byte-order mark lies in the first line, skipped
        if (!ended) continue;
      }
      if (at_start_ && !ended && filled < kByteOrderMark.size()) {
        // Too little to tell whether a byte-order mark opens the input.
        block.input.reserve(2 * room, filled);
        continue;
      }
      if (at_start_) {
        at_start_ = false;
        if (std::string_view(data, filled).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
          filled -= kByteOrderMark.size();
          std::memmove(data, data + kByteOrderMark.size(), filled);
        }
      }
      if (ended) {
        block.size = filled;
        block.ends_input = true;
        return;
      }
      std::size_t cut = filled;
      while (cut > 0 && data[cut - 1] != '\n') --cut;
      if (cut > 0) {
        block.size = cut;
        carry_.assign(data + cut, filled - cut);
        return;
      }
      // One line fills the whole block: make the block larger.
      block.input.reserve(2 * room, filled);
    }
  }

  ByteSource& source_;
  std::uint64_t skip_lines_;  // lines still to skip at the start
  std::size_t block_size_;
  std::size_t nominal_;  // the size of the next block, growing to block_size_
  std::uint64_t input_size_ = 0;
  bool positional_;
  bool at_start_ = true;
  std::uint64_t next_offset_ = 0;  // positional: where the next block starts
  std::string carry_;              // otherwise: the start of a line cut at the last block's end
};

// The parse stage.
void parse_block(Block& block) {
  block.parsed = ParsedLines{};
  if (block.failed()) return;
  try {
    // As much as the buffer could hold, for the same reason as its room.
    block.points.reserve(max_points_in_block(std::max(block.size, block.input.room())));
    block.parsed =
        parse_lines(block.input.block(block.size), block.ends_input, block.points.items.get());
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
  }
}

// The place stage's running state: where the next block's points start.
struct Placement {
  std::uint64_t next_index = 0;
  std::uint64_t width = 0;

  void place(Block& block) {
    block.first_index = next_index;
    block.width_before = width;
    block.width_after = width;
    if (block.failed()) return;
    width = row_width_after(block.points.items.get(), block.parsed.count, next_index, width);
    block.width_after = width;
    next_index += block.parsed.count;
  }
};

// The room a block's text starts with: enough for the kept points of most
// blocks, so that it rarely grows.
constexpr std::size_t kMinTextRoom = std::size_t{1} << 16;

// The examine stage, once the block is placed: where its column-0 points
// break the rows, and, when checking, the first point off its place.
void examine_rows(Block& block, const ThinSettings& settings) {
  const GridPoint* const points = block.points.items.get();
  const std::size_t count = block.parsed.count;
  block.row_break = RowBreak{};
  block.misplaced = MisplacedPoint{};
  if (settings.check_only) {
    block.misplaced = first_misplaced_point(points, count, block.first_index, block.width_before);
  }
  block.column_zero.reserve(std::max(count, block.points.capacity));
  const std::size_t zeros = column_zero_offsets(points, count, block.column_zero.items.get());
  block.row_break = first_row_break(block.column_zero.items.get(), zeros, block.first_index, count,
                                    block.width_after);
  if (block.row_break.kind != RowBreak::Kind::none) {
    block.row_break_column = points[block.row_break.index - block.first_index].column;
  }
}

GridSteps steps_of(const ThinSettings& settings) {
  return GridSteps{settings.row_step, settings.column_step, settings.keep_edges};
}

// Appends point `point` as format_point writes it to `text`.
void append_point(std::string& text, const GridPoint& point, RealFormat format) {
  char line[max_point_text(RealFormat{0, false, true})];
  text.append(line, format_point(line, point, format));
}

// The edge stage, for keeping the edges: the block's points of the rows that
// may turn out to be the last complete row, and, in the first row, the text
// of its last point.
void format_edges(Block& block, const ThinSettings& settings) {
  block.edge_rows = 0;
  block.first_row_last.clear();
  const GridPoint* const points = block.points.items.get();
  const std::size_t count = block.parsed.count;
  if (count == 0) return;
  if (block.width_after == 0) {
    const std::uint64_t last = block.first_index + count - 1;
    if (last % settings.column_step != 0) {
      append_point(block.first_row_last, points[count - 1], settings.real_format);
    }
    return;
  }
  block.edge_positions.reserve(std::max(count, block.points.capacity));
  EdgeRow rows[2];
  block.edge_rows = edge_row_candidates(block.first_index, count, block.width_after,
                                        steps_of(settings), block.edge_positions.items.get(), rows);
  for (std::size_t r = 0; r < block.edge_rows; ++r) {
    block.edge_row[r] = rows[r].row;
    block.edge_points[r].clear();
    for (std::size_t k = rows[r].from; k < rows[r].to; ++k) {
      block.edge_points[r].push_back(points[block.edge_positions.items.get()[k]]);
    }
  }
}

// The select and format stages: the kept points' positions are computed
// from the block's place, then only those points are formatted.
void select_and_format(Block& block, const ThinSettings& settings) {
  block.text_size = 0;
  block.held_row_end = 0;
  block.held_from = 0;
  try {
    examine_rows(block, settings);
    if (settings.check_only) return;
    block.kept.reserve(max_kept_in_run(std::max(block.parsed.count, block.points.capacity)));
    RunPlace place;
    place.first_index = block.first_index;
    place.count = block.parsed.count;
    place.width_before = block.width_before;
    place.width_after = block.width_after;
    const KeptPoints kept = select_kept(place, steps_of(settings), block.kept.items.get());
    const GridPoint* const points = block.points.items.get();
    const std::uint32_t* const positions = block.kept.items.get();
    block.held_from = 0;
    for (std::size_t k = 0; k < kept.count; ++k) {
      if (k == kept.held_from) block.held_from = block.text_size;
      if (block.text.capacity - block.text_size < max_point_text(settings.real_format)) {
        block.text.reserve(std::max(2 * block.text.capacity, kMinTextRoom), block.text_size);
      }
      char* const out = block.text.items.get() + block.text_size;
      block.text_size = static_cast<std::size_t>(
          format_point(out, points[positions[k]], settings.real_format) - block.text.items.get());
    }
    block.held_row_end = kept.held_row_end;
    if (settings.keep_edges) format_edges(block, settings);
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
  }
  if (block.held_row_end == 0) block.held_from = block.text_size;
}

// The write stage: blocks' texts in input order, an open row held back.
class OrderedWriter {
 public:
  explicit OrderedWriter(ByteSink& sink) : sink_(sink) {}

  bool write(const Block& block) {
    if (!write_first_row_last(block)) return false;
    keep_edge_rows(block);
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

  std::uint64_t bytes_written() const { return bytes_written_; }

  // At the end of the input, after its last block: with the edges kept, the
  // first row's last place when the input is one row of `points` points, or
  // the last complete row when it is no kept row. False when the sink
  // refused it.
  bool finish(std::uint64_t points, std::uint64_t width, const ThinSettings& settings) {
    if (!settings.keep_edges) return true;
    if (width == 0) return first_row_last_.empty() || put(first_row_last_);
    const std::uint64_t rows = points / width;
    if (rows == 0 || (rows - 1) % settings.row_step == 0) return true;
    for (std::size_t r = 0; r < edge_rows_; ++r) {
      if (edge_row_[r] != rows - 1) continue;
      std::string text;
      for (const GridPoint& point : edge_points_[r])
        append_point(text, point, settings.real_format);
      return put(text);
    }
    return true;
  }

  // Notes the block's row break when it is the first in input order; called
  // for every block written, in order.
  void note_rows(const Block& block, std::uint64_t skip_lines) {
    if (row_break_.kind != RowBreak::Kind::none || block.row_break.kind == RowBreak::Kind::none) {
      return;
    }
    row_break_ = block.row_break;
    row_break_line_ = skip_lines + block.row_break.index + 1;
    row_break_column_ = block.row_break_column;
  }
  void report_rows(ThinResult& result) const {
    result.row_break = row_break_;
    result.row_break_line = row_break_line_;
    result.row_break_column = row_break_column_;
  }

 private:
  bool put(const char* data, std::size_t size) {
    bytes_written_ += size;
    return sink_.write(data, size);
  }

  bool put(const std::string& text) { return put(text.data(), text.size()); }

  // The first row's last place is known once a block starts the second row:
  // the point before that block's first one, held back from the block
  // before, is written first when the second row starts right there.
  bool write_first_row_last(const Block& block) {
    if (block.parsed.count == 0) return true;
    if (!first_row_last_.empty() && block.width_after == block.first_index &&
        !put(first_row_last_)) {
      return false;
    }
    first_row_last_ = block.first_row_last;
    return true;
  }

  // Keeps the text of the rows that may be the last complete one: the last
  // two rows reached, each gathered from the blocks it spans.
  void keep_edge_rows(const Block& block) {
    if (block.parsed.count == 0 || block.width_after == 0) return;
    const std::uint64_t last_row = (block.first_index + block.parsed.count - 1) / block.width_after;
    // Rows before last_row - 1 are complete and followed by a complete row.
    std::size_t kept = 0;
    for (std::size_t r = 0; r < edge_rows_; ++r) {
      if (edge_row_[r] + 1 < last_row) continue;
      edge_row_[kept] = edge_row_[r];
      edge_points_[kept].swap(edge_points_[r]);
      ++kept;
    }
    edge_rows_ = kept;
    for (std::size_t b = 0; b < block.edge_rows; ++b) {
      std::size_t r = 0;
      while (r < edge_rows_ && edge_row_[r] != block.edge_row[b]) ++r;
      if (r == edge_rows_) {
        edge_row_[edge_rows_] = block.edge_row[b];
        edge_points_[edge_rows_].clear();
        ++edge_rows_;
      }
      edge_points_[r].insert(edge_points_[r].end(), block.edge_points[b].begin(),
                             block.edge_points[b].end());
    }
  }

  ByteSink& sink_;
  std::uint64_t bytes_written_ = 0;
  std::string first_row_last_;  // the last point so far while in the first row
  std::size_t edge_rows_ = 0;   // rows that may be the last complete one
  std::uint64_t edge_row_[2] = {0, 0};
  std::vector<GridPoint> edge_points_[2];
  std::string held_;  // kept points of the row that ends at held_row_end_
  std::uint64_t held_row_end_ = 0;
  RowBreak row_break_;  // the first in input order
  std::uint64_t row_break_line_ = 0;
  std::int32_t row_break_column_ = 0;
};

// What a failed block means for the run; also what a finished run reports,
// with the counts of the points placed before and in `block` and the width
// found after it.
ThinResult outcome_of(const Block& block, std::uint64_t lines, const ThinSettings& settings,
                      const OrderedWriter& writer) {
  ThinResult result;
  result.lines = lines;
  result.points = lines;
  result.output_bytes = writer.bytes_written();
  writer.report_rows(result);
  // A check reports the first point off its place, also when a malformed
  // line follows it in the same block.
  MisplacedPoint misplaced = block.misplaced;
  if (settings.check_only && block.parsed.failed && !block.read_failed && !block.out_of_memory) {
    misplaced = first_misplaced_point(block.points.items.get(), block.parsed.count,
                                      block.first_index, block.width_before);
  }
  if (misplaced.found) {
    result.outcome = ThinOutcome::irregular_grid;
    result.misplaced = misplaced;
    result.line = settings.skip_lines + misplaced.index + 1;
  } else if (block.read_failed) {
    result.outcome = ThinOutcome::unreadable;
  } else if (block.out_of_memory) {
    result.outcome = ThinOutcome::out_of_memory;
  } else if (block.parsed.failed) {
    result.outcome = ThinOutcome::malformed_line;
    result.line = settings.skip_lines + block.first_index + block.parsed.count + 1;
    result.error = block.parsed.error;
    result.value_text = block.parsed.value_text;
    result.reason = block.parsed.reason;
  } else {
    const GridCounts counts = count_grid(lines, block.width_after, steps_of(settings));
    result.row_width = counts.row_width;
    result.complete_rows = counts.complete_rows;
    result.incomplete_row_points = counts.incomplete_row_points;
    result.kept_columns = counts.kept_columns;
    result.kept_rows = counts.kept_rows;
    result.kept_points = counts.kept_points;
  }
  return result;
}

ThinResult thin_on_this_thread(ByteSource& source, ByteSink& sink, const ThinSettings& settings) {
  BlockReader reader(source, settings.block_size, settings.skip_lines);
  OrderedWriter writer(sink);
  Placement placement;
  Block block;
  for (;;) {
    reader.claim(block);
    reader.fill(block);
    parse_block(block);
    placement.place(block);
    if (block.failed()) return outcome_of(block, placement.next_index, settings, writer);
    select_and_format(block, settings);
    if (block.out_of_memory) return outcome_of(block, placement.next_index, settings, writer);
    if (!writer.write(block)) {
      ThinResult result = outcome_of(block, placement.next_index, settings, writer);
      result.outcome = ThinOutcome::write_failed;
      return result;
    }
    writer.note_rows(block, settings.skip_lines);
    if (block.misplaced.found) return outcome_of(block, placement.next_index, settings, writer);
    if (block.ends_input && !writer.finish(placement.next_index, block.width_after, settings)) {
      ThinResult result = outcome_of(block, placement.next_index, settings, writer);
      result.outcome = ThinOutcome::write_failed;
      return result;
    }
    if (settings.on_written) settings.on_written(block.skipped + block.size, block.parsed.count);
    if (block.ends_input) return outcome_of(block, placement.next_index, settings, writer);
  }
}

// Workers read, parse, place, select and format blocks; the calling thread
// writes them. Blocks live in a ring of slots; a slot is reused once its
// block is written. No worker waits for another's block: whoever finishes
// parsing places every block that is ready to be placed, in order, and the
// placed blocks wait in a queue for any worker to select and format them.
class ParallelThinning {
 public:
  ParallelThinning(ByteSource& source, ByteSink& sink, const ThinSettings& settings)
      : source_(source),
        sink_(sink),
        settings_(settings),
        reader_(source, settings.block_size, settings.skip_lines),
        writer_(sink),
        blocks_(slot_count(settings.threads)),
        states_(blocks_.size(), SlotState::free) {}

  ThinResult run(unsigned threads) {
    std::vector<std::thread> workers;
    try {
      for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Fewer threads than asked for still get the work done; none at all
      // leaves it to this thread.
    }
    if (workers.empty()) return thin_on_this_thread(source_, sink_, settings_);
    ThinResult result = write_in_order();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& worker : workers) worker.join();
    return result;
  }

 private:
  enum class SlotState { free, reading, parsing, parsed, formatting, done };

  // Two slots per worker and two more, so that one slow block does not
  // leave the other workers without a free slot while the writer waits for
  // it; but no more than the machine can keep busy, so that asking for far
  // more threads than it runs at once does not multiply the memory.
  static std::size_t slot_count(unsigned threads) {
    const std::size_t hardware = std::max(1U, std::thread::hardware_concurrency());
    return 2 * std::min<std::size_t>(threads, 2 * hardware) + 2;
  }

  bool can_claim() const {
    return !input_ended_ && !reading_ && states_[slot_of(next_read_)] == SlotState::free;
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !placed_.empty() || can_claim() || input_ended_; });
      if (stop_) return;
      if (!placed_.empty()) {
        const std::uint64_t sequence = placed_.front();
        placed_.pop_front();
        states_[slot_of(sequence)] = SlotState::formatting;
        lock.unlock();
        select_and_format(blocks_[slot_of(sequence)], settings_);
        lock.lock();
        states_[slot_of(sequence)] = SlotState::done;
        writable_.notify_one();
      } else if (can_claim()) {
        const std::uint64_t sequence = next_read_++;
        Block& block = blocks_[slot_of(sequence)];
        states_[slot_of(sequence)] = SlotState::reading;
        reading_ = true;
        lock.unlock();
        reader_.claim(block);  // one worker at a time

        lock.lock();
        reading_ = false;
        input_ended_ = block.ends_input;
        states_[slot_of(sequence)] = SlotState::parsing;
        if (input_ended_) {
          work_.notify_all();  // nothing left to claim
        } else {
          work_.notify_one();
        }
        lock.unlock();
        reader_.fill(block);
        parse_block(block);

        lock.lock();
        states_[slot_of(sequence)] = SlotState::parsed;
        place_parsed_blocks();
      } else {
        return;  // the input has ended and nothing waits to be formatted
      }
    }
  }

  // Places the parsed blocks that are next in order; called with the lock
  // held. A failed block, and every block after it, is never formatted.
  void place_parsed_blocks() {
    while (next_place_ < next_read_ && states_[slot_of(next_place_)] == SlotState::parsed) {
      Block& block = blocks_[slot_of(next_place_)];
      const bool written = !placement_failed_ && !block.failed();
      placement_.place(block);
      placement_failed_ = placement_failed_ || block.failed();
      if (written) {
        placed_.push_back(next_place_);
        work_.notify_one();
      } else {
        states_[slot_of(next_place_)] = SlotState::done;
        writable_.notify_one();
      }
      ++next_place_;
    }
  }

  ThinResult write_in_order() {
    std::uint64_t lines = 0;
    for (std::uint64_t sequence = 0;; ++sequence) {
      const std::size_t slot = slot_of(sequence);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        writable_.wait(lock, [&] { return states_[slot] == SlotState::done; });
      }
      const Block& block = blocks_[slot];
      if (block.failed()) return outcome_of(block, lines, settings_, writer_);
      lines += block.parsed.count;
      if (!writer_.write(block)) {
        ThinResult result = outcome_of(block, lines, settings_, writer_);
        result.outcome = ThinOutcome::write_failed;
        return result;
      }
      writer_.note_rows(block, settings_.skip_lines);
      if (block.misplaced.found) return outcome_of(block, lines, settings_, writer_);
      if (block.ends_input && !writer_.finish(lines, block.width_after, settings_)) {
        ThinResult result = outcome_of(block, lines, settings_, writer_);
        result.outcome = ThinOutcome::write_failed;
        return result;
      }
      if (settings_.on_written)
        settings_.on_written(block.skipped + block.size, block.parsed.count);
      if (block.ends_input) return outcome_of(block, lines, settings_, writer_);
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        states_[slot] = SlotState::free;
      }
      work_.notify_one();
    }
  }

  std::size_t slot_of(std::uint64_t sequence) const {
    return static_cast<std::size_t>(sequence % blocks_.size());
  }

  ByteSource& source_;
  ByteSink& sink_;
  const ThinSettings settings_;
  BlockReader reader_;    // used by the one worker that is reading
  OrderedWriter writer_;  // used by the calling thread only

  std::mutex mutex_;
  std::condition_variable work_;      // a block may be claimed or formatted
  std::condition_variable writable_;  // a block is done
  std::vector<Block> blocks_;
  std::vector<SlotState> states_;
  std::uint64_t next_read_ = 0;  // the next block to claim
  bool reading_ = false;
  bool input_ended_ = false;
  std::uint64_t next_place_ = 0;  // the next block to place
  Placement placement_;
  bool placement_failed_ = false;
  std::deque<std::uint64_t> placed_;  // placed blocks waiting to be formatted
  bool stop_ = false;
};

}  // namespace

ThinResult thin_stream(ByteSource& source, ByteSink& sink, const ThinSettings& settings) {
  try {
    if (settings.threads <= 1) return thin_on_this_thread(source, sink, settings);
    ParallelThinning parallel(source, sink, settings);
    return parallel.run(settings.threads);
  } catch (const std::bad_alloc&) {
    ThinResult result;
    result.outcome = ThinOutcome::out_of_memory;
    return result;
  }
}

}  // namespace gridsift
