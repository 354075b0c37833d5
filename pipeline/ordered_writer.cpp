#include "pipeline/ordered_writer.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "pipeline/kept_long_line.h"
#include "pointfile/format.h"

namespace gridsift {
namespace {

// A spilled row goes back out in pieces of this size.
constexpr std::size_t kCopyPiece = std::size_t{1} << 16;

}  // namespace

OrderedWriter::OrderedWriter(ByteSink& sink, ByteSource& source, std::size_t in_memory)
    : sink_(sink), source_(source), in_memory_(std::max<std::size_t>(in_memory, 1)) {}

OrderedWriter::~OrderedWriter() {
  if (spilled_ != nullptr) std::fclose(spilled_);
}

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
  if (held_.size() + size > in_memory_) {
    errno = 0;
    if (spilled_ == nullptr) spilled_ = sink_.open_spill_file();
    if (spilled_ == nullptr) return spill_failed();
    if (std::fwrite(held_.data(), 1, held_.size(), spilled_) != held_.size()) {
      return spill_failed();
    }
    held_.clear();
    if (size > in_memory_) {
      return std::fwrite(data, 1, size, spilled_) == size ? WriteStatus::written : spill_failed();
    }
  }
  held_.append(data, size);
  return WriteStatus::written;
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
  if (spilled_ != nullptr) {
    std::FILE* const spilled = spilled_;
    spilled_ = nullptr;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closed(spilled, &std::fclose);
    errno = 0;
    if (std::fflush(spilled) != 0 || std::fseek(spilled, 0, SEEK_SET) != 0) {
      return spill_failed();
    }
    const std::unique_ptr<char[]> piece(new char[kCopyPiece]);
    for (;;) {
      const std::size_t got = std::fread(piece.get(), 1, kCopyPiece, spilled);
      if (got > 0 && !put(piece.get(), got)) return WriteStatus::sink_failed;
      if (got < kCopyPiece) {
        if (std::ferror(spilled) != 0) return spill_failed();
        break;
      }
    }
  }
  const bool written = put(held_.data(), held_.size());
  held_.clear();
  return written ? WriteStatus::written : WriteStatus::sink_failed;
}

WriteStatus OrderedWriter::write_first_row_last(const Block& block) {
  if (block.scan.parsed.count == 0) return WriteStatus::written;
  if (!first_row_last_.empty() && block.place.width_after == block.place.first_index) {
    const WriteStatus written = put(first_row_last_);
    if (written != WriteStatus::written) return written;
  }
  first_row_last_ = block.output.first_row_last;
  return WriteStatus::written;
}

void OrderedWriter::keep_edge_rows(const Block& block) {
  if (block.scan.parsed.count == 0 || block.place.width_after == 0) return;
  const std::uint64_t last_row =
      (block.place.first_index + block.scan.parsed.count - 1) / block.place.width_after;
  // Rows before last_row - 1 are complete and followed by a complete row.
  std::size_t kept = 0;
  for (std::size_t r = 0; r < edge_rows_; ++r) {
    if (edge_row_[r] + 1 < last_row) continue;
    edge_row_[kept] = edge_row_[r];
    edge_points_[kept].swap(edge_points_[r]);
    std::swap(edge_lines_[kept], edge_lines_[r]);
    ++kept;
  }
  edge_rows_ = kept;
  for (std::size_t b = 0; b < block.output.edge_rows; ++b) {
    std::size_t r = 0;
    while (r < edge_rows_ && edge_row_[r] != block.output.edge_row[b]) ++r;
    if (r == edge_rows_) {
      edge_row_[edge_rows_] = block.output.edge_row[b];
      edge_points_[edge_rows_].clear();
      edge_lines_[edge_rows_].clear();
      ++edge_rows_;
    }
    edge_points_[r].insert(edge_points_[r].end(), block.output.edge_points[b].begin(),
                           block.output.edge_points[b].end());
    edge_lines_[r].append(block.output.edge_lines[b]);
  }
}

WriteStatus OrderedWriter::write(const Block& block) {
  const WriteStatus first_row_last = write_first_row_last(block);
  if (first_row_last != WriteStatus::written) return first_row_last;
  keep_edge_rows(block);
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
  if (spilled_ != nullptr) {
    std::fclose(spilled_);
    spilled_ = nullptr;
  }
  const WriteStatus edges = put_edges(points, width, steps, settings);
  if (edges != WriteStatus::written) return edges;
  return put(tail) ? WriteStatus::written : WriteStatus::sink_failed;
}

WriteStatus OrderedWriter::put_edges(std::uint64_t points, std::uint64_t width,
                                     const GridSteps& steps, const ThinSettings& settings) {
  if (!steps.keep_edges) return WriteStatus::written;
  if (width == 0) return put(first_row_last_);
  const std::uint64_t rows = points / width;
  // Only a row that is not kept anyway can have been held back.
  if (rows == 0 || row_kept(rows - 1, steps)) return WriteStatus::written;
  for (std::size_t r = 0; r < edge_rows_; ++r) {
    if (edge_row_[r] != rows - 1) continue;
    if (settings.verbatim) return put(edge_lines_[r]);
    std::string text;
    char line[max_point_text(RealFormat{0, false, true}, PointForm::geojson)];
    for (const GridPoint& point : edge_points_[r]) {
      // Never the output's first point: point 0 is kept in every grid.
      text.append(line, format_point(line, point, settings.real_format, settings.form, false));
    }
    return put(text) ? WriteStatus::written : WriteStatus::sink_failed;
  }
  return WriteStatus::written;
}

}  // namespace gridsift
