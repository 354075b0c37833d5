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
  return max_points_in_block(std::max(block.read.size, block.buffer().room()));
}

// The lines of `block` with the given ascending indices, converted into
// `out`, which gets room for them: from the points of a block whose lines
// were all converted, else from its text.
void points_at(Block& block, const std::uint32_t* lines, std::size_t count,
               Storage<GridPoint>& out) {
  out.reserve(count);
  if (block.scan.converted_all) {
    for (std::size_t k = 0; k < count; ++k) out.items[k] = block.scan.points.items[lines[k]];
    return;
  }
  convert_lines(block.lines(), block.read.ends_input, lines, count, out.items.get(),
                block.scan.grammar);
}

// The point on line `line` of the block.
GridPoint point_at(Block& block, std::uint32_t line) {
  if (block.scan.converted_all) return block.scan.points.items[line];
  GridPoint point{};
  convert_lines(block.lines(), block.read.ends_input, &line, 1, &point, block.scan.grammar);
  return point;
}

// The examine stage, once the block is placed: where its first-column points
// break the rows, and, when checking, the first point off its place.
void examine_rows(Block& block, const ThinSettings& settings, const FirstRowColumns& first_row) {
  const std::size_t count = block.scan.parsed.count;
  if (settings.check_only) {
    block.output.misplaced =
        first_misplaced_point(block.scan.points.items.get(), count, block.place.first_index,
                              block.place.width_before, block.place.first_column, first_row);
  }
  RowBreakReport& found = block.output.row_break;
  found.at =
      first_row_break(block.scan.first_column_lines.items.get(), block.scan.first_column_count,
                      block.place.first_index, count, block.place.width_after);
  if (found.at.kind != RowBreak::Kind::none) {
    found.line = settings.skip_lines + found.at.index + 1;
    found.column =
        point_at(block, static_cast<std::uint32_t>(found.at.index - block.place.first_index))
            .column;
  }
}

// Appends point `point` as format_point writes it in the settings' form,
// with `extras`, to `text`; never the output's first point.
void append_point(std::string& text, const GridPoint& point, const PointExtras& extras,
                  const ThinSettings& settings, RoundingTally& tally, bool* beyond) {
  char line[max_point_text(RealFormat{0, false, true}, PointForm::geojson)];
  if (settings.note_beyond_longitude_latitude && beyond_longitude_latitude(point)) {
    *beyond = true;
  }
  text.append(line, settings.tally_rounding
                        ? format_point(line, point, tally)
                        : format_point(line, point, settings.real_format, settings.form, false,
                                       settings.frame.z, extras));
}

// A block's lines as they were read, line end and all, found from where
// the parse stage listed their ends. A last line without a line end gets the
// one of the line before it, so that the output stays one line per point.
class LineCopier {
 public:
  explicit LineCopier(Block& block)
      : data_(block.lines().data()),
        size_(block.read.size),
        ends_(block.scan.line_ends.items.get()),
        crlf_before_(block.place.crlf_before) {
    GRIDSIFT_ASSERT(block.scan.ends_listed);
  }

  // Line `index` of the block: its bytes and, when it has no line end of
  // its own, the one it gets.
  std::string_view line(std::uint32_t index, std::string_view& line_end) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    const std::size_t end = ends_[index];
    line_end = std::string_view();
    if (end <= size_) return std::string_view(data_ + begin, end - begin);
    // Only the sentinel follows the last line.
    line_end = end_before(index);
    return std::string_view(data_ + begin, size_ - begin);
  }

  // The line end of the line before line `index`, which a last line
  // without one of its own gets.
  std::string_view end_before(std::uint32_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    const bool crlf = begin == 0 ? crlf_before_ : begin >= 2 && data_[begin - 2] == '\r';
    return crlf ? std::string_view("\r\n") : std::string_view("\n");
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

// What the point of line `index` of the block carries besides its numbers:
// its line in the input and the fields asked for, read from the line as
// it was read (`id` holds the Id's text). False, with the block's failure
// noted, when the line lacks one or holds no number where the height is.
bool extras_of(Block& block, std::uint32_t index, const ThinSettings& settings,
               PointExtras& extras) {
  extras.line = settings.skip_lines + block.place.first_index + index + 1;
  if (!reads_fields(settings)) return true;
  std::string_view line_end;
  std::string_view line = LineCopier(block).line(index, line_end);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  ParseError error;
  std::string_view field;
  if (settings.z_field != 0) {
    error = find_field(line, settings.z_field, field);
    if (error.code == ParseErrorCode::none) {
      error = read_field_real(line, field, settings.z_field, extras.z);
    }
  }
  if (error.code == ParseErrorCode::none && settings.id_field != 0) {
    error = find_field(line, settings.id_field, field);
    if (error.code == ParseErrorCode::none && field.size() > kLongestId) {
      error.code = ParseErrorCode::field_too_long;
      error.field_number = settings.id_field;
      error.value_begin = static_cast<std::uint32_t>(field.data() - line.data());
      error.value_end = static_cast<std::uint32_t>(error.value_begin + field.size());
    }
    extras.id = field;
  }
  if (error.code == ParseErrorCode::none) return true;
  block.output.field_failure = line_failure(line, error);
  block.output.field_failure_index = index;
  return false;
}

// Whether line `index` of the block, a line it writes as read, is a long
// line held reduced, whose bytes are copied from where they were read: its
// last. A stream's long line whose bytes were not kept is never written
// (line_may_be_written).
bool is_long_line(const Block& block, std::uint32_t index) {
  if (!block.read.holds_reduced_line || index + 1 != block.scan.parsed.count) return false;
  GRIDSIFT_ASSERT(block.read.long_line_size != 0);
  return true;
}

// Makes room for `length` more bytes of the block's text.
char* text_room(Block::Output& output, std::size_t length) {
  if (output.text.capacity - output.text_size < length) {
    output.text.reserve(
        std::max({2 * output.text.capacity, kMinTextRoom, output.text_size + length}),
        output.text_size);
  }
  return output.text.items.get() + output.text_size;
}

// The kept points written in chunks of this many: their room is asked for
// once a chunk, and the largest a point's text can be, so not much more than
// the text needs.
constexpr std::size_t kPointsAtOnce = 256;

// The block's text for the default output (six digits, gcp form), straight
// from the kept lines' digits (format_lines); with `tally`, the rounding
// noted in output.rounding, or in output.held_rounding from held_from on.
void write_kept_from_digits(Block& block, const KeptPoints& kept, bool tally) {
  Block::Output& output = block.output;
  const std::uint32_t* const lines = output.kept.items.get();
  ListedLines at;
  std::size_t k = 0;
  while (k < kept.count) {
    if (k == kept.held_from) output.held_from = output.text_size;
    // A chunk ends where the held points start: their tally is another.
    const std::size_t limit = k < kept.held_from ? kept.held_from : kept.count;
    const std::size_t count = std::min(kPointsAtOnce, limit - k);
    char* const out = text_room(output, count * kMaxPointText);
    RoundingTally* const noted = !tally               ? nullptr
                                 : k < kept.held_from ? &output.rounding
                                                      : &output.held_rounding;
    char* const end = format_lines(block.lines(), block.read.ends_input, at, lines + k, count, out,
                                   noted, block.scan.grammar);
    output.text_size = static_cast<std::size_t>(end - output.text.items.get());
    k += count;
  }
}

// The block's text: the kept lines, copied as they were read (--verbatim),
// or formatted; output.held_from where the kept points of its open row start.
void write_kept(Block& block, const KeptPoints& kept, const ThinSettings& settings) {
  Block::Output& output = block.output;
  const std::uint32_t* const lines = output.kept.items.get();
  if (settings.verbatim) {
    if (kept.count == 0) return;
    const LineCopier copier(block);
    // Room for every kept line at once, asked for once (a short line's move
    // writes up to kShortLine bytes), and as much as a whole block's lines
    // could take, so that it is not allocated again as the first blocks grow:
    // freeing memory mid-run stops every thread of the process a while.
    const std::size_t span = copier.span(lines[0], lines[kept.count - 1]);
    char* const text = text_room(output, std::max(span, block.buffer().room() + 2) + kShortLine);
    char* out = text;
    // A long line held reduced, the block's last, is copied as read when
    // the text is written (kept_long_line.h).
    std::size_t count = kept.count;
    if (is_long_line(block, lines[count - 1])) {
      --count;
      output.long_line_kept = true;
      if (block.read.long_line_unended) {
        output.long_line_end = copier.end_before(lines[count]).size();
      }
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (k == kept.held_from) {
        output.held_from = output.text_size + static_cast<std::size_t>(out - text);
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
    output.text_size += static_cast<std::size_t>(out - text);
    if (count == kept.held_from) output.held_from = output.text_size;
    return;
  }
  if (!block.scan.converted_all && settings.form == PointForm::gcp &&
      is_six_digits(settings.real_format)) {
    write_kept_from_digits(block, kept, settings.tally_rounding);
    return;
  }
  points_at(block, lines, kept.count, output.kept_points);
  const GridPoint* const points = output.kept_points.items.get();
  const std::size_t room = max_point_text(settings.real_format, settings.form);
  const std::uint64_t first_index =
      first_kept_index(steps_of(settings), block.place.width_before != 0 ? block.place.width_before
                                                                         : block.place.width_after);
  for (std::size_t k = 0; k < kept.count; ++k) {
    if (k == kept.held_from) output.held_from = output.text_size;
    char* const out = text_room(output, room);
    // The output's first point is the window's first.
    const bool first = block.place.first_index + lines[k] == first_index;
    PointExtras extras;
    if (!extras_of(block, lines[k], settings, extras)) return;
    char* const end = !settings.tally_rounding
                          ? format_point(out, points[k], settings.real_format, settings.form, first,
                                         settings.frame.z, extras)
                      : k < kept.held_from ? format_point(out, points[k], output.rounding)
                                           : format_point(out, points[k], output.held_rounding);
    output.text_size = static_cast<std::size_t>(end - output.text.items.get());
    if (settings.note_beyond_longitude_latitude && beyond_longitude_latitude(points[k])) {
      output.beyond_longitude_latitude = true;
    }
  }
}

// Appends line `index` of the block as read to `text`: a long line held
// reduced, always the block's last, by where it was read.
void append_verbatim(const Block& block, const LineCopier& copier, std::uint32_t index,
                     VerbatimText& text) {
  if (is_long_line(block, index)) {
    text.add_long_line(
        block.long_line_place(block.read.long_line_unended ? copier.end_before(index).size() : 0));
  } else {
    copier.append(index, text.text);
  }
}

// Whether the point at input index `last`, in the first row, is kept as the
// first row's last place should the next point start the second row: when
// the row is kept, unless it is kept anyway (a step from the window's first
// place, or its last place).
bool may_be_first_row_last(std::uint64_t last, const ThinSettings& settings) {
  const std::uint64_t from = settings.columns.from;
  return row_kept(0, steps_of(settings)) && last >= from && last + 1 < settings.columns.to &&
         (last - from) % settings.column_step != 0;
}

// The edge stage, for keeping the edges: the block's points of the rows that
// may turn out to be the last complete row, and, in the first row, the text
// of its last point.
void format_edges(Block& block, const ThinSettings& settings) {
  Block::Output& output = block.output;
  const std::size_t count = block.scan.parsed.count;
  if (count == 0) return;
  if (block.place.width_after == 0) {
    // The block's last point is the first row's last place if the next
    // block starts the second row: kept then when the row is, unless it is
    // kept anyway (a step from the window's first place, or its last place).
    if (may_be_first_row_last(block.place.first_index + count - 1, settings)) {
      if (settings.verbatim) {
        append_verbatim(block, LineCopier(block), static_cast<std::uint32_t>(count - 1),
                        output.first_row_last);
      } else {
        PointExtras extras;
        if (!extras_of(block, static_cast<std::uint32_t>(count - 1), settings, extras)) return;
        append_point(output.first_row_last.text,
                     point_at(block, static_cast<std::uint32_t>(count - 1)), extras, settings,
                     output.first_row_last_rounding, &output.beyond_longitude_latitude);
      }
    }
    return;
  }
  output.edge_positions.reserve(std::max(count, output.kept.capacity));
  EdgeRow rows[2];
  output.edge_rows =
      edge_row_candidates(block.place.first_index, count, block.place.width_after,
                          steps_of(settings), output.edge_positions.items.get(), rows);
  for (std::size_t r = 0; r < output.edge_rows; ++r) {
    output.edge_row[r] = rows[r].row;
    const std::size_t places = rows[r].to - rows[r].from;
    if (settings.verbatim) {
      const LineCopier copier(block);
      for (std::size_t k = rows[r].from; k < rows[r].to; ++k) {
        append_verbatim(block, copier, output.edge_positions.items[k], output.edge_lines);
      }
      output.edge_lines_end[r] = output.edge_lines.text.size();
      continue;
    }
    points_at(block, output.edge_positions.items.get() + rows[r].from, places,
              output.edge_points[r]);
    if (point_text_needs_line(settings)) {
      // Formatted now, where their lines are known; the rounding is the gcp
      // form's alone.
      RoundingTally untallied;
      for (std::size_t k = 0; k < places; ++k) {
        PointExtras extras;
        if (!extras_of(block, output.edge_positions.items[rows[r].from + k], settings, extras)) {
          return;
        }
        append_point(output.edge_lines.text, output.edge_points[r].items[k], extras, settings,
                     untallied, &output.beyond_longitude_latitude);
      }
      output.edge_lines_end[r] = output.edge_lines.text.size();
      continue;
    }
    output.edge_point_count[r] = places;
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

// The lines of a block: every LF ends one, and so does the input's end.
std::size_t line_count(const PaddedBlock& lines) {
  const char* const begin = lines.data();
  const char* const end = begin + lines.size();
  const auto ends = static_cast<std::size_t>(std::count(begin, end, '\n'));
  return ends + (begin != end && end[-1] != '\n' ? 1 : 0);
}

// A long line held reduced, the block's last, is read in its reduced form: a
// failure in it quotes its value from there, a loose separator in it its
// texts. Their lengths are made those the line had as read, so that the
// messages read as they would for the line read whole.
void restore_reduced_lengths(Block& block) {
  ParsedLines& parsed = block.scan.parsed;
  if (!block.read.holds_reduced_line || (!parsed.failure.failed && parsed.loose_lines == 0)) {
    return;
  }
  const std::size_t reduced = line_count(block.lines()) - 1;
  if (parsed.failure.failed && parsed.count == reduced) {
    parsed.failure.value_length =
        value_length_in_line(parsed.failure.error, block.read.reduced_lengths);
  }
  if (parsed.loose_lines > 0 && parsed.first_loose.index == reduced) {
    restore_loose_lengths(parsed.first_loose, block.read.reduced_lengths);
  }
}

}  // namespace

void parse_block(Block& block, bool convert_all, LineGrammar grammar, bool list_ends,
                 double first_column) {
  Block::Scan& scan = block.scan;
  GRIDSIFT_ASSERT(scan.parsed.count == 0 && scan.first_column_count == 0);  // recycled
  scan.grammar = grammar;
  scan.converted_all = convert_all;
  scan.ends_listed = list_ends && !convert_all;
  scan.first_column = first_column;
  if (block.failed()) return;
  try {
    const std::size_t room = points_room(block);
    scan.first_column_lines.reserve(room);
    if (convert_all) {
      scan.points.reserve(room);
      scan.parsed =
          parse_lines(block.lines(), block.read.ends_input, scan.points.items.get(), grammar);
      scan.first_column_count =
          first_column_offsets(scan.points.items.get(), scan.parsed.count,
                               scan.first_column_lines.items.get(), first_column);
      restore_reduced_lengths(block);
      return;
    }
    if (scan.ends_listed) scan.line_ends.reserve(room);
    LineScan found =
        scan_lines(block.lines(), block.read.ends_input, scan.first_column_lines.items.get(),
                   grammar, scan.ends_listed ? scan.line_ends.items.get() : nullptr, first_column);
    scan.parsed.count = found.lines;
    scan.parsed.failure = std::move(found.failure);
    scan.parsed.loose_lines = found.loose_lines;
    scan.parsed.first_loose = std::move(found.first_loose);
    scan.first_column_count = found.first_column_count;
    restore_reduced_lengths(block);
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
  }
}

namespace {

// Lists the lines of a block parsed with another first column again, with
// `first_column`: only the blocks parsed before the first block was placed.
void list_first_column_lines(Block& block, double first_column) {
  Block::Scan& scan = block.scan;
  scan.first_column = first_column;
  if (scan.converted_all) {
    scan.first_column_count =
        first_column_offsets(scan.points.items.get(), scan.parsed.count,
                             scan.first_column_lines.items.get(), first_column);
    return;
  }
  const LineScan again =
      scan_lines(block.lines(), block.read.ends_input, scan.first_column_lines.items.get(),
                 scan.grammar, nullptr, first_column);
  scan.first_column_count = again.first_column_count;
}

}  // namespace

void Placement::place(Block& block) {
  Block::Place& placed = block.place;
  Block::Scan& scan = block.scan;
  placed.first_index = next_index;
  placed.width_before = width;
  placed.width_after = width;
  // The first point's column starts every row; a block that failed in its
  // parse still has its valid lines, which a check examines.
  if (!first_column_known && scan.parsed.count > 0 && !block.read.failed && !block.out_of_memory) {
    first_column = point_at(block, 0).column;
    first_column_known = true;
  }
  placed.first_column = first_column;
  if (block.failed()) return;
  if (scan.first_column != first_column) list_first_column_lines(block, first_column);
  if (width == 0) {
    // The width is the index of the first point after point 0 whose column
    // is the first; a failed block's later entries are never looked at.
    const std::uint32_t* const zeros = scan.first_column_lines.items.get();
    for (std::size_t k = 0; k < scan.first_column_count; ++k) {
      if (next_index + zeros[k] != 0) {
        width = next_index + zeros[k];
        break;
      }
    }
  }
  placed.width_after = width;
  if (scan.converted_all && placed.width_before == 0) {
    const std::uint64_t in_first_row = width == 0 ? scan.parsed.count : width - placed.first_index;
    try {
      for (std::uint64_t k = 0; k < in_first_row; ++k)
        first_row.append(scan.points.items[k].column);
    } catch (const std::bad_alloc&) {
      block.out_of_memory = true;
      return;
    }
  }
  next_index += scan.parsed.count;
  placed.crlf_before = crlf;
  const std::size_t size = block.read.size;
  if (size > 0) {
    const char* const data = block.lines().data();
    if (data[size - 1] == '\n') crlf = size >= 2 && data[size - 2] == '\r';
  }
  // A long line held reduced has lost its CR; not so as read.
  if (block.read.holds_reduced_line) crlf = block.read.long_line_crlf;
}

bool line_may_be_written(std::uint64_t index, std::uint64_t width_before,
                         const ThinSettings& settings) {
  const GridSteps steps = steps_of(settings);
  const auto written_with = [&](std::uint64_t width_after) {
    std::uint32_t positions[max_kept_in_run(1)];
    RunPlace place;
    place.first_index = index;
    place.count = 1;
    place.width_before = width_before;
    place.width_after = width_after;
    if (select_kept(place, steps, positions).count > 0) return true;
    if (!settings.keep_edges) return false;
    if (width_after == 0) return may_be_first_row_last(index, settings);
    EdgeRow rows[2];
    const std::size_t count = edge_row_candidates(index, 1, width_after, steps, positions, rows);
    return std::any_of(rows, rows + count, [](const EdgeRow& row) { return row.to > row.from; });
  };
  // With no width yet, the point lies in the first row, or starts the second
  // (its column the first, unless it is point 0): select_and_format's every way for
  // a one-point block.
  return written_with(width_before) || (width_before == 0 && index != 0 && written_with(index));
}

void select_and_format(Block& block, const ThinSettings& settings,
                       const FirstRowColumns& first_row) {
  GRIDSIFT_ASSERT(block.output.text_size == 0 && block.output.edge_rows == 0);  // recycled
  try {
    examine_rows(block, settings, first_row);
    if (settings.check_only) return;
    // As many as a whole block's lines, not this block's: the first blocks
    // are small, and growing with them would free memory mid-run.
    block.output.kept.reserve(
        max_kept_in_run(std::max(block.scan.parsed.count, points_room(block))));
    RunPlace place;
    place.first_index = block.place.first_index;
    place.count = block.scan.parsed.count;
    place.width_before = block.place.width_before;
    place.width_after = block.place.width_after;
    const KeptPoints kept = select_kept(place, steps_of(settings), block.output.kept.items.get());
    write_kept(block, kept, settings);
    // No kept point of the open row in the block (a column window may start
    // after the block's end): none of its text is held.
    if (kept.held_from == kept.count) block.output.held_from = block.output.text_size;
    block.output.held_row_end = kept.held_row_end;
    if (settings.keep_edges) format_edges(block, settings);
  } catch (const std::bad_alloc&) {
    block.out_of_memory = true;
  }
  if (block.output.held_row_end == 0) block.output.held_from = block.output.text_size;
}

void RowBreakNotes::note(const Block& block) {
  if (first_.at.kind == RowBreak::Kind::none &&
      block.output.row_break.at.kind != RowBreak::Kind::none) {
    first_ = block.output.row_break;
  }
}

void LooseLineNotes::note(const Block& block, std::uint64_t skip_lines) {
  const ParsedLines& parsed = block.scan.parsed;
  if (parsed.loose_lines == 0) return;
  if (found_.count == 0) {
    found_.first = parsed.first_loose;
    found_.first_line = skip_lines + block.place.first_index + parsed.first_loose.index + 1;
  }
  found_.count += parsed.loose_lines;
}

ThinResult outcome_of(const Block& block, std::uint64_t lines, const ThinSettings& settings,
                      std::uint64_t output_bytes, const RowBreakNotes& rows,
                      const LooseLineNotes& loose, const FirstRowColumns& first_row) {
  ThinResult result;
  result.counts.points = lines;
  result.output_bytes = output_bytes;
  result.row_break = rows.first();
  result.loose = loose.found();
  // A check reports the first point off its place, also when a malformed
  // line follows it in the same block.
  MisplacedPoint misplaced = block.output.misplaced;
  if (settings.check_only && block.scan.parsed.failure.failed && !block.read.failed &&
      !block.out_of_memory) {
    misplaced = first_misplaced_point(block.scan.points.items.get(), block.scan.parsed.count,
                                      block.place.first_index, block.place.width_before,
                                      block.place.first_column, first_row);
  }
  if (misplaced.found) {
    result.outcome = ThinOutcome::irregular_grid;
    result.misplaced = misplaced;
    result.line = settings.skip_lines + misplaced.index + 1;
  } else if (block.read.failed) {
    result.outcome = ThinOutcome::unreadable;
  } else if (block.read.spill_failed) {
    result.outcome = ThinOutcome::write_failed;
  } else if (block.out_of_memory) {
    result.outcome = ThinOutcome::out_of_memory;
  } else if (block.output.field_failure.failed) {
    result.outcome = ThinOutcome::malformed_line;
    result.line =
        settings.skip_lines + block.place.first_index + block.output.field_failure_index + 1;
    result.failure = block.output.field_failure;
  } else if (block.scan.parsed.failure.failed) {
    result.outcome = ThinOutcome::malformed_line;
    result.line = settings.skip_lines + block.place.first_index + block.scan.parsed.count + 1;
    result.failure = block.scan.parsed.failure;
  } else {
    result.counts = count_grid(lines, block.place.width_after, steps_of(settings));
  }
  return result;
}

}  // namespace gridsift
