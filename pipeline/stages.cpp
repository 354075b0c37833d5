#include "pipeline/stages.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pointfile/format.h"
#include "thinning/thinning.h"

namespace gridsift {
namespace {

// The room a block's text starts with: enough for the kept points of most
// blocks, so that it rarely grows.
constexpr std::size_t kMinTextRoom = std::size_t{1} << 16;

// The longest line copied as read in one fixed-size move; a line starts
// before the block's end, so that many bytes from its start lie within the
// block and its slack.
constexpr std::size_t kShortLine = 64;
static_assert(kShortLine <= kBlockSlack + 1, "a short line's move must stay in the buffer");

// The points a block's lines may need: as many as its buffer could hold, so
// that a slightly longer block does not allocate them again. A block's
// buffer is bounded by the block size (a longer line is held reduced), so
// this never grows with the input.
std::size_t points_room(const Block& block) {
  return max_points_in_block(std::max(block.size, block.buffer().room()));
}

// The lines of `block` with the given ascending indices, converted into
// `out`, which gets room for them: from the points of a block whose lines
// were all converted, else from its text.
void points_at(Block& block, const std::uint32_t* lines, std::size_t count,
               Storage<GridPoint>& out) {
  out.reserve(count);
  if (block.converted_all) {
    for (std::size_t k = 0; k < count; ++k) out.items[k] = block.points.items[lines[k]];
    return;
  }
  convert_lines(block.lines(), block.ends_input, lines, count, out.items.get(), block.grammar);
}

// The point on line `line` of the block.
GridPoint point_at(Block& block, std::uint32_t line) {
  if (block.converted_all) return block.points.items[line];
  GridPoint point{};
  convert_lines(block.lines(), block.ends_input, &line, 1, &point, block.grammar);
  return point;
}

// The examine stage, once the block is placed: where its column-0 points
// break the rows, and, when checking, the first point off its place.
void examine_rows(Block& block, const ThinSettings& settings, const FirstRowColumns& first_row) {
  const std::size_t count = block.parsed.count;
  block.row_break = RowBreakReport{};
  block.misplaced = MisplacedPoint{};
  if (settings.check_only) {
    block.misplaced = first_misplaced_point(block.points.items.get(), count, block.first_index,
                                            block.width_before, first_row);
  }
  RowBreakReport& found = block.row_break;
  found.at = first_row_break(block.column_zero.items.get(), block.column_zeros, block.first_index,
                             count, block.width_after);
  if (found.at.kind != RowBreak::Kind::none) {
    found.line = settings.skip_lines + found.at.index + 1;
    found.column =
        point_at(block, static_cast<std::uint32_t>(found.at.index - block.first_index)).column;
  }
}

// Appends point `point` as format_point writes it in the settings' form to
// `text`; never the output's first point.
void append_point(std::string& text, const GridPoint& point, const ThinSettings& settings) {
  char line[max_point_text(RealFormat{0, false, true}, PointForm::geojson)];
  text.append(line, format_point(line, point, settings.real_format, settings.form, false));
}

// A block's lines as they were read, line end and all, found from where
// the parse stage listed their ends. A last line without a line end gets the
// one of the line before it, so that the output stays one line per point.
class LineCopier {
 public:
  explicit LineCopier(Block& block)
      : data_(block.lines().data()),
        size_(block.size),
        ends_(block.line_ends.items.get()),
        crlf_before_(block.crlf_before) {
    GRIDSIFT_ASSERT(block.ends_listed);
  }

  // Line `index` of the block: its bytes and, when it has no line end of
  // its own, the one it gets.
  std::string_view line(std::uint32_t index, std::string_view& line_end) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    const std::size_t end = ends_[index];
    line_end = std::string_view();
    if (end <= size_) return std::string_view(data_ + begin, end - begin);
    // Only the sentinel follows the last line.
    const bool crlf = begin == 0 ? crlf_before_ : begin >= 2 && data_[begin - 2] == '\r';
    line_end = crlf ? std::string_view("\r\n") : std::string_view("\n");
    return std::string_view(data_ + begin, size_ - begin);
  }

  // The bytes lines `first` to `last` and their line ends take at most:
  // those from the first one's start to the last one's end, and a line end
  // the last one may get.
  std::size_t span(std::uint32_t first, std::uint32_t last) const {
    const std::size_t begin = first == 0 ? 0 : ends_[first - 1];
    const std::size_t end = ends_[last] <= size_ ? ends_[last] : size_ + 2;
    return end - begin;
  }

  // Appends line `index` and its line end to `text`.
  void append(std::uint32_t index, std::string& text) const {
    std::string_view line_end;
    text.append(line(index, line_end));
    text.append(line_end);
  }

 private:
  const char* data_;
  std::size_t size_;
  const std::uint32_t* ends_;
  bool crlf_before_;
};

// Makes room for `length` more bytes of the block's text.
char* text_room(Block& block, std::size_t length) {
  if (block.text.capacity - block.text_size < length) {
    block.text.reserve(std::max({2 * block.text.capacity, kMinTextRoom, block.text_size + length}),
                       block.text_size);
  }
  return block.text.items.get() + block.text_size;
}

// The block's text: the kept lines, copied as they were read (--verbatim),
// or formatted; block.held_from where the kept points of its open row start.
void write_kept(Block& block, const KeptPoints& kept, const ThinSettings& settings) {
  const std::uint32_t* const lines = block.kept.items.get();
  if (settings.verbatim) {
    if (kept.count == 0) return;
    const LineCopier copier(block);
    // Room for every kept line at once, asked for once (a short line's move
    // writes up to kShortLine bytes), and as much as a whole block's lines
    // could take, so that it is not allocated again as the first blocks grow:
    // freeing memory mid-run stops every thread of the process a while.
    const std::size_t span = copier.span(lines[0], lines[kept.count - 1]);
    char* const text = text_room(block, std::max(span, block.buffer().room() + 2) + kShortLine);
    char* out = text;
    for (std::size_t k = 0; k < kept.count; ++k) {
      if (k == kept.held_from) {
        block.held_from = block.text_size + static_cast<std::size_t>(out - text);
      }
      std::string_view line_end;
      const std::string_view line = copier.line(lines[k], line_end);
      if (line.size() <= kShortLine && line_end.empty()) {
        // A short line is copied as one fixed-size move: the bytes after
        // it are the block's or its slack, and the text's room.
        std::memcpy(out, line.data(), kShortLine);
        out += line.size();
      } else {
        // std::copy, not memcpy: an empty line end may have no data at all.
        out = std::copy(line_end.begin(), line_end.end(), std::copy(line.begin(), line.end(), out));
      }
    }
    block.text_size += static_cast<std::size_t>(out - text);
    return;
  }
  points_at(block, lines, kept.count, block.kept_points);
  const GridPoint* const points = block.kept_points.items.get();
  const std::size_t room = max_point_text(settings.real_format, settings.form);
  const std::uint64_t first_index = first_kept_index(
      steps_of(settings), block.width_before != 0 ? block.width_before : block.width_after);
  for (std::size_t k = 0; k < kept.count; ++k) {
    if (k == kept.held_from) block.held_from = block.text_size;
    char* const out = text_room(block, room);
    // The output's first point is the window's first.
    const bool first = block.first_index + lines[k] == first_index;
    char* const end = !settings.tally_rounding
                          ? format_point(out, points[k], settings.real_format, settings.form, first)
                      : k < kept.held_from ? format_point(out, points[k], block.rounding)
                                           : format_point(out, points[k], block.held_rounding);
    block.text_size = static_cast<std::size_t>(end - block.text.items.get());
  }
}

// The edge stage, for keeping the edges: the block's points of the rows that
// may turn out to be the last complete row, and, in the first row, the text
// of its last point.
void format_edges(Block& block, const ThinSettings& settings) {
  block.edge_rows = 0;
  block.first_row_last.clear();
  const std::size_t count = block.parsed.count;
  if (count == 0) return;
  if (block.width_after == 0) {
    // The block's last point is the first row's last place if the next
    // block starts the second row: kept then when the row is, unless it is
    // kept anyway (a step from the window's first place, or its last place).
    const std::uint64_t last = block.first_index + count - 1;
    const std::uint64_t from = settings.columns.from;
    if (row_kept(0, steps_of(settings)) && last >= from && last + 1 < settings.columns.to &&
        (last - from) % settings.column_step != 0) {
      if (settings.verbatim) {
        LineCopier(block).append(static_cast<std::uint32_t>(count - 1), block.first_row_last);
      } else {
        append_point(block.first_row_last, point_at(block, static_cast<std::uint32_t>(count - 1)),
                     settings);
      }
    }
    return;
  }
  block.edge_positions.reserve(std::max(count, block.kept.capacity));
  EdgeRow rows[2];
  block.edge_rows = edge_row_candidates(block.first_index, count, block.width_after,
                                        steps_of(settings), block.edge_positions.items.get(), rows);
  for (std::size_t r = 0; r < block.edge_rows; ++r) {
    block.edge_row[r] = rows[r].row;
    const std::size_t places = rows[r].to - rows[r].from;
    if (settings.verbatim) {
      block.edge_lines[r].clear();
      const LineCopier copier(block);
      for (std::size_t k = rows[r].from; k < rows[r].to; ++k) {
        copier.append(block.edge_positions.items[k], block.edge_lines[r]);
      }
      continue;
    }
    points_at(block, block.edge_positions.items.get() + rows[r].from, places, block.edge_converted);
    block.edge_points[r].assign(block.edge_converted.items.get(),
                                block.edge_converted.items.get() + places);
  }
}

}  // namespace

GridSteps steps_of(const ThinSettings& settings) {
  GridSteps steps{settings.row_step, settings.column_step, settings.keep_edges};
  steps.rows = settings.rows;
  steps.columns = settings.columns;
  return steps;
}

namespace {

// A failure in a long line held reduced quotes its value from the reduced
// form; its length is the one the line had as read.
void restore_value_length(Block& block) {
  if (!block.parsed.failure.failed || !block.holds_reduced_line) return;
  const PaddedBlock lines = block.lines();
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  const auto ends = static_cast<std::size_t>(std::count(begin, end, '\n'));
  const std::size_t count = ends + (begin != end && end[-1] != '\n' ? 1 : 0);
  if (block.parsed.count + 1 != count) return;
  LineFailure& failure = block.parsed.failure;
  failure.value_length = value_length_in_line(failure.error, block.reduced_lengths);
}

// A loose separator in a long line held reduced: the lengths of its texts
// are those the line had as read, so that the warning reads as it would for
// the line read whole.
void restore_loose_lengths_of(Block& block) {
  ParsedLines& parsed = block.parsed;
  if (parsed.loose_lines == 0 || !block.holds_reduced_line) return;
  // The reduced line is the block's last.
  const PaddedBlock lines = block.lines();
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  const auto ends = static_cast<std::size_t>(std::count(begin, end, '\n'));
  const std::size_t count = ends + (begin != end && end[-1] != '\n' ? 1 : 0);
  if (parsed.first_loose.index + 1 != count) return;
  restore_loose_lengths(parsed.first_loose, block.reduced_lengths);
}

}  // namespace

void parse_block(Block& block, bool convert_all, LineGrammar grammar, bool list_ends) {
  block.grammar = grammar;
  block.parsed = ParsedLines{};
  block.column_zeros = 0;
  block.converted_all = convert_all;
  block.ends_listed = list_ends && !convert_all;
  if (block.failed()) return;
  try {
    const std::size_t room = points_room(block);
    block.column_zero.reserve(room);
    if (convert_all) {
      block.points.reserve(room);
      block.parsed =
          parse_lines(block.lines(), block.ends_input, block.points.items.get(), grammar);
      block.column_zeros = column_zero_offsets(block.points.items.get(), block.parsed.count,
                                               block.column_zero.items.get());
      restore_value_length(block);
      restore_loose_lengths_of(block);
      return;
    }
    if (block.ends_listed) block.line_ends.reserve(room);
    LineScan scan = scan_lines(block.lines(), block.ends_input, block.column_zero.items.get(),
                               grammar, block.ends_listed ? block.line_ends.items.get() : nullptr);
    block.parsed.count = scan.lines;
    block.parsed.failure = std::move(scan.failure);
    block.parsed.loose_lines = scan.loose_lines;
    block.parsed.first_loose = std::move(scan.first_loose);
    block.column_zeros = scan.column_zero_count;
    restore_value_length(block);
    restore_loose_lengths_of(block);
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
  }
}

void Placement::place(Block& block) {
  block.first_index = next_index;
  block.width_before = width;
  block.width_after = width;
  if (block.failed()) return;
  if (width == 0) {
    // The width is the index of the first point after point 0 whose column
    // is 0; a failed block's later entries are never looked at.
    const std::uint32_t* const zeros = block.column_zero.items.get();
    for (std::size_t k = 0; k < block.column_zeros; ++k) {
      if (next_index + zeros[k] != 0) {
        width = next_index + zeros[k];
        break;
      }
    }
  }
  block.width_after = width;
  if (block.converted_all && block.width_before == 0) {
    const std::uint64_t in_first_row = width == 0 ? block.parsed.count : width - block.first_index;
    try {
      for (std::uint64_t k = 0; k < in_first_row; ++k)
        first_row.append(block.points.items[k].column);
    } catch (const std::bad_alloc&) {
      block.out_of_memory = true;
      return;
    }
  }
  next_index += block.parsed.count;
  block.crlf_before = crlf;
  if (block.size > 0) {
    const char* const data = block.lines().data();
    if (data[block.size - 1] == '\n') crlf = block.size >= 2 && data[block.size - 2] == '\r';
  }
}

void select_and_format(Block& block, const ThinSettings& settings,
                       const FirstRowColumns& first_row) {
  block.text_size = 0;
  block.held_row_end = 0;
  block.held_from = 0;
  block.rounding = RoundingTally{};
  block.held_rounding = RoundingTally{};
  try {
    examine_rows(block, settings, first_row);
    if (settings.check_only) return;
    // As many as a whole block's lines, not this block's: the first blocks
    // are small, and growing with them would free memory mid-run.
    block.kept.reserve(max_kept_in_run(std::max(block.parsed.count, points_room(block))));
    RunPlace place;
    place.first_index = block.first_index;
    place.count = block.parsed.count;
    place.width_before = block.width_before;
    place.width_after = block.width_after;
    const KeptPoints kept = select_kept(place, steps_of(settings), block.kept.items.get());
    block.held_from = 0;
    write_kept(block, kept, settings);
    // No kept point of the open row in the block (a column window may start
    // after the block's end): none of its text is held.
    if (kept.held_from == kept.count) block.held_from = block.text_size;
    block.held_row_end = kept.held_row_end;
    if (settings.keep_edges) format_edges(block, settings);
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
  }
  if (block.held_row_end == 0) block.held_from = block.text_size;
}

void RowBreakNotes::note(const Block& block) {
  if (first_.at.kind == RowBreak::Kind::none && block.row_break.at.kind != RowBreak::Kind::none) {
    first_ = block.row_break;
  }
}

void LooseLineNotes::note(const Block& block, std::uint64_t skip_lines) {
  const ParsedLines& parsed = block.parsed;
  if (parsed.loose_lines == 0) return;
  if (lines_ == 0) {
    first_ = parsed.first_loose;
    line_ = skip_lines + block.first_index + parsed.first_loose.index + 1;
  }
  lines_ += parsed.loose_lines;
}

void LooseLineNotes::report(ThinResult& result) const {
  result.loose_lines = lines_;
  result.first_loose = first_;
  result.first_loose_line = line_;
}

ThinResult outcome_of(const Block& block, std::uint64_t lines, const ThinSettings& settings,
                      std::uint64_t output_bytes, const RowBreakNotes& rows,
                      const LooseLineNotes& loose, const FirstRowColumns& first_row) {
  ThinResult result;
  result.lines = lines;
  result.counts.points = lines;
  result.output_bytes = output_bytes;
  result.row_break = rows.first();
  loose.report(result);
  // A check reports the first point off its place, also when a malformed
  // line follows it in the same block.
  MisplacedPoint misplaced = block.misplaced;
  if (settings.check_only && block.parsed.failure.failed && !block.read_failed &&
      !block.out_of_memory) {
    misplaced = first_misplaced_point(block.points.items.get(), block.parsed.count,
                                      block.first_index, block.width_before, first_row);
  }
  if (misplaced.found) {
    result.outcome = ThinOutcome::irregular_grid;
    result.misplaced = misplaced;
    result.line = settings.skip_lines + misplaced.index + 1;
  } else if (block.read_failed) {
    result.outcome = ThinOutcome::unreadable;
  } else if (block.out_of_memory) {
    result.outcome = ThinOutcome::out_of_memory;
  } else if (block.parsed.failure.failed) {
    result.outcome = ThinOutcome::malformed_line;
    result.line = settings.skip_lines + block.first_index + block.parsed.count + 1;
    result.failure = block.parsed.failure;
  } else {
    result.counts = count_grid(lines, block.width_after, steps_of(settings));
  }
  return result;
}

}  // namespace gridsift
