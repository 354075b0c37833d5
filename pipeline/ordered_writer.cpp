#include "pipeline/ordered_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "pipeline/kept_long_line.h"
#include "pointfile/format.h"

namespace gridsift {
namespace {

// Each row that may be the last complete one holds this share of what the
// open row may hold: on one thread the bytes held are most of a run's
// memory, and there are two such rows.
constexpr std::size_t kEdgeRowShare = 8;

// The edge row's points are formatted into pieces of about this size.
constexpr std::size_t kEdgeTextPiece = std::size_t{1} << 16;

}  // namespace

OrderedWriter::OrderedWriter(ByteSink& sink, ByteSource& source, std::size_t in_memory)
    : sink_(sink),
      source_(source),
      held_(sink, in_memory),
      edge_{{0, HeldBytes(sink, in_memory / kEdgeRowShare), {}},
            {0, HeldBytes(sink, in_memory / kEdgeRowShare), {}}} {}

bool OrderedWriter::put(const char* data, std::size_t size) {
  if (size == 0) return true;
  bytes_written_ += size;
  return sink_.write(data, size);
}

WriteStatus OrderedWriter::spill_failed() {
  sink_.spill_failed(errno != 0 ? errno : EIO);
  return WriteStatus::sink_failed;
}

WriteStatus OrderedWriter::hold(const char* data, std::size_t size) {
  return held_.append(data, size) ? WriteStatus::written : spill_failed();
}

WriteStatus OrderedWriter::pass(HeldBytes& held,
                                const std::function<bool(const char*, std::size_t)>& to) {
  switch (held.pass(to)) {
    case HeldBytes::Passed::passed:
      return WriteStatus::written;
    case HeldBytes::Passed::refused:
      return WriteStatus::sink_failed;
    case HeldBytes::Passed::spill_failed:
      return spill_failed();
  }
  return WriteStatus::sink_failed;
}

WriteStatus OrderedWriter::copy_status(LongLineCopy copied, WriteStatus put) {
  switch (copied) {
    case LongLineCopy::copied:
    case LongLineCopy::refused:
      return put;
    case LongLineCopy::unreadable:
      return WriteStatus::unreadable;
    case LongLineCopy::spill_failed:
      return spill_failed();
  }
  return put;
}

WriteStatus OrderedWriter::put(const VerbatimText& text) {
  WriteStatus status = WriteStatus::written;
  const LongLineCopy copied =
      copy_verbatim_text(text, source_, [&](const char* data, std::size_t size) {
        status = put(data, size) ? WriteStatus::written : WriteStatus::sink_failed;
        return status == WriteStatus::written;
      });
  return copy_status(copied, status);
}

WriteStatus OrderedWriter::open(const PassedText& head) {
  WriteStatus status = WriteStatus::written;
  const LongLineCopy copied = head([&](const char* data, std::size_t size) {
    status = put(data, size) ? WriteStatus::written : WriteStatus::sink_failed;
    return status == WriteStatus::written;
  });
  return copy_status(copied, status);
}

WriteStatus OrderedWriter::put_long_line(const Block& block, bool held) {
  if (!block.output.long_line_kept) return WriteStatus::written;
  WriteStatus status = WriteStatus::written;
  const LongLineCopy copied =
      copy_long_line(block, source_, [&](const char* data, std::size_t size) {
        status = held              ? hold(data, size)
                 : put(data, size) ? WriteStatus::written
                                   : WriteStatus::sink_failed;
        return status == WriteStatus::written;
      });
  return copy_status(copied, status);
}

WriteStatus OrderedWriter::release() {
  held_row_end_ = 0;
  const WriteStatus written =
      pass(held_, [&](const char* data, std::size_t size) { return put(data, size); });
  held_.clear();
  return written;
}

WriteStatus OrderedWriter::write_first_row_last(const Block& block) {
  if (block.scan.parsed.count == 0) return WriteStatus::written;
  if (!first_row_last_.empty() && block.place.width_after == block.place.first_index) {
    const WriteStatus written = put(first_row_last_);
    if (written != WriteStatus::written) return written;
    edge_rounding_.add(first_row_last_rounding_);
  }
  first_row_last_ = block.output.first_row_last;
  first_row_last_rounding_ = block.output.first_row_last_rounding;
  return WriteStatus::written;
}

bool OrderedWriter::keep_edge_rows(const Block& block) {
  if (block.scan.parsed.count == 0 || block.place.width_after == 0) return true;
  const std::uint64_t last_row =
      (block.place.first_index + block.scan.parsed.count - 1) / block.place.width_after;
  // Rows before last_row - 1 are complete and followed by a complete row.
  std::size_t kept = 0;
  for (std::size_t r = 0; r < edge_rows_; ++r) {
    if (edge_[r].row + 1 < last_row) continue;
    if (kept != r) std::swap(edge_[kept], edge_[r]);
    ++kept;
  }
  edge_rows_ = kept;
  for (std::size_t b = 0; b < block.output.edge_rows; ++b) {
    std::size_t r = 0;
    while (r < edge_rows_ && edge_[r].row != block.output.edge_row[b]) ++r;
    EdgeRow& row = edge_[r];
    if (r == edge_rows_) {
      row.row = block.output.edge_row[b];
      row.bytes.clear();
      row.long_lines.clear();
      ++edge_rows_;
    }
    const GridPoint* const points = block.output.edge_points[b].items.get();
    const VerbatimText& lines = block.output.edge_lines;
    const std::size_t from = b == 0 ? 0 : block.output.edge_lines_end[b - 1];
    const std::size_t to = block.output.edge_lines_end[b];
    if (b + 1 == block.output.edge_rows) {
      for (const auto& line : lines.long_lines) {
        row.long_lines.emplace_back(row.bytes.size() + (line.first - from), line.second);
      }
    }
    const bool held = row.bytes.append(reinterpret_cast<const char*>(points),
                                       block.output.edge_point_count[b] * sizeof(GridPoint)) &&
                      row.bytes.append(lines.text.data() + from, to - from);
    if (!held) return false;
  }
  return true;
}

WriteStatus OrderedWriter::write(const Block& block) {
  const WriteStatus first_row_last = write_first_row_last(block);
  if (first_row_last != WriteStatus::written) return first_row_last;
  if (!keep_edge_rows(block)) return spill_failed();
  const char* const text = block.output.text.items.get();
  if (held_row_end_ != 0) {
    if (block.place.first_index + block.scan.parsed.count < held_row_end_) {
      // The whole block lies in the open row.
      const WriteStatus held = hold(text, block.output.text_size);
      return held != WriteStatus::written ? held : put_long_line(block, true);
    }
    const WriteStatus released = release();
    if (released != WriteStatus::written) return released;
  }
  if (!put(text, block.output.held_from)) return WriteStatus::sink_failed;
  if (block.output.held_row_end != 0) {
    held_row_end_ = block.output.held_row_end;
    const WriteStatus held =
        hold(text + block.output.held_from, block.output.text_size - block.output.held_from);
    return held != WriteStatus::written ? held : put_long_line(block, true);
  }
  return put_long_line(block, false);
}

WriteStatus OrderedWriter::finish(std::uint64_t points, std::uint64_t width, const GridSteps& steps,
                                  const ThinSettings& settings, const std::string& tail) {
  held_row_end_ = 0;
  held_.clear();
  const WriteStatus edges = put_edges(points, width, steps, settings);
  if (edges != WriteStatus::written) return edges;
  return put(tail) ? WriteStatus::written : WriteStatus::sink_failed;
}

WriteStatus OrderedWriter::put_edges(std::uint64_t points, std::uint64_t width,
                                     const GridSteps& steps, const ThinSettings& settings) {
  if (!steps.keep_edges) return WriteStatus::written;
  if (width == 0) {
    edge_rounding_.add(first_row_last_rounding_);
    return put(first_row_last_);
  }
  const std::uint64_t rows = points / width;
  // Only a row that is not kept anyway can have been held back.
  if (rows == 0 || row_kept(rows - 1, steps)) return WriteStatus::written;
  for (std::size_t r = 0; r < edge_rows_; ++r) {
    if (edge_[r].row == rows - 1) return put(edge_[r], settings);
  }
  return WriteStatus::written;
}

WriteStatus OrderedWriter::put(EdgeRow& row, const ThinSettings& settings) {
  WriteStatus status = WriteStatus::written;
  std::function<bool(const char*, std::size_t)> pass_on;
  if (settings.verbatim || point_text_needs_line(settings)) {
    // The lines' bytes, each long line copied in where it goes.
    std::uint64_t at = 0;
    std::size_t next = 0;
    const auto put_long_lines = [&] {
      for (; next < row.long_lines.size() && row.long_lines[next].first == at; ++next) {
        const LongLineCopy copied =
            copy_long_line(row.long_lines[next].second, source_,
                           [&](const char* data, std::size_t size) { return put(data, size); });
        if (copied != LongLineCopy::copied) {
          status = copy_status(copied, WriteStatus::sink_failed);
          return false;
        }
      }
      return true;
    };
    pass_on = [&](const char* data, std::size_t size) {
      while (size > 0) {
        if (!put_long_lines()) return false;
        std::size_t part = size;
        if (next < row.long_lines.size()) {
          part = static_cast<std::size_t>(
              std::min<std::uint64_t>(part, row.long_lines[next].first - at));
        }
        if (!put(data, part)) {
          status = WriteStatus::sink_failed;
          return false;
        }
        data += part;
        size -= part;
        at += part;
      }
      return true;
    };
    const WriteStatus passed = pass(row.bytes, pass_on);
    if (passed != WriteStatus::written) return status != WriteStatus::written ? status : passed;
    return put_long_lines() ? WriteStatus::written : status;
  }
  // The points' records, formatted a piece at a time; a record may be cut
  // between two pieces of the bytes.
  std::string text;
  char record[sizeof(GridPoint)];
  std::size_t in_record = 0;
  pass_on = [&](const char* data, std::size_t size) {
    char line[max_point_text(RealFormat{0, false, true}, PointForm::geojson)];
    while (size > 0) {
      const std::size_t part = std::min(size, sizeof(GridPoint) - in_record);
      std::memcpy(record + in_record, data, part);
      in_record += part;
      data += part;
      size -= part;
      if (in_record < sizeof(GridPoint)) break;
      in_record = 0;
      GridPoint point;
      std::memcpy(&point, record, sizeof(GridPoint));
      // Never the output's first point: point 0 is kept in every grid.
      if (settings.note_beyond_longitude_latitude && beyond_longitude_latitude(point)) {
        beyond_longitude_latitude_ = true;
      }
      text.append(line, settings.tally_rounding
                            ? format_point(line, point, edge_rounding_)
                            : format_point(line, point, settings.real_format, settings.form, false,
                                           settings.frame.z));
      if (text.size() >= kEdgeTextPiece) {
        if (!put(text)) {
          status = WriteStatus::sink_failed;
          return false;
        }
        text.clear();
      }
    }
    return true;
  };
  const WriteStatus passed = pass(row.bytes, pass_on);
  if (passed != WriteStatus::written) return status != WriteStatus::written ? status : passed;
  return put(text) ? WriteStatus::written : WriteStatus::sink_failed;
}

}  // namespace gridsift
