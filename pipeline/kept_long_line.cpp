#include "pipeline/kept_long_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace gridsift {

LongLineCopy copy_long_line(const Block& block, ByteSource& source,
                            const std::function<bool(const char*, std::size_t)>& put) {
  return copy_long_line(block.long_line_place(block.output.long_line_end), source, put);
}

LongLineCopy copy_verbatim_text(const VerbatimText& text, ByteSource& source,
                                const std::function<bool(const char*, std::size_t)>& put) {
  std::size_t from = 0;
  for (const auto& line : text.long_lines) {
    if (line.first > from && !put(text.text.data() + from, line.first - from)) {
      return LongLineCopy::refused;
    }
    from = line.first;
    const LongLineCopy copied = copy_long_line(line.second, source, put);
    if (copied != LongLineCopy::copied) return copied;
  }
  if (text.text.size() > from && !put(text.text.data() + from, text.text.size() - from)) {
    return LongLineCopy::refused;
  }
  return LongLineCopy::copied;
}

LongLineCopy copy_long_line(const LongLinePlace& place, ByteSource& source,
                            const std::function<bool(const char*, std::size_t)>& put) {
  LongLineFile* const file = place.file.get();
  GRIDSIFT_ASSERT(file == nullptr || place.offset < kLongLineFileSize);
  const std::unique_ptr<char[]> piece(new char[kLongLinePiece]);
  // Where the next piece starts in the file: the thread reading the stream
  // may append to it between two pieces. A position, not an offset, past
  // the first: a line may run on beyond what fseek takes.
  std::fpos_t at{};
  std::uint64_t offset = place.offset;
  for (std::uint64_t left = place.size; left > 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kLongLinePiece));
    if (file != nullptr) {
      const std::lock_guard<std::mutex> lock(file->mutex);
      errno = 0;
      const bool placed =
          offset == place.offset
              ? std::fseek(file->file, static_cast<long>(place.offset), SEEK_SET) == 0
              : std::fsetpos(file->file, &at) == 0;
      if (!placed || std::fread(piece.get(), 1, size, file->file) != size ||
          std::fgetpos(file->file, &at) != 0) {
        return LongLineCopy::spill_failed;
      }
    } else {
      std::size_t got = 0;
      while (got < size) {
        const std::ptrdiff_t part = source.read_at(piece.get() + got, size - got, offset + got);
        if (part <= 0) return LongLineCopy::unreadable;
        got += static_cast<std::size_t>(part);
      }
    }
    if (!put(piece.get(), size)) return LongLineCopy::refused;
    offset += size;
    left -= size;
  }
  const std::size_t end = place.end;
  if (end > 0 && !put(&"\r\n"[2 - end], end)) return LongLineCopy::refused;
  return LongLineCopy::copied;
}

}  // namespace gridsift
