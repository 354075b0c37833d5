#include "pipeline/kept_long_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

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
  std::FILE* const file = place.file.get();
  errno = 0;
  if (file != nullptr && std::fseek(file, 0, SEEK_SET) != 0) return LongLineCopy::spill_failed;
  const std::unique_ptr<char[]> piece(new char[kLongLinePiece]);
  std::uint64_t offset = place.offset;
  for (std::uint64_t left = place.size; left > 0;) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kLongLinePiece));
    if (file != nullptr) {
      if (std::fread(piece.get(), 1, size, file) != size) return LongLineCopy::spill_failed;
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
