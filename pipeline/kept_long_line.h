// A long line kept as read (--verbatim) is never held whole: its block holds
// it reduced (pointfile/long_lines.h), and its bytes are copied from where
// they were read, a piece at a time, as its block's text is written: from
// the input itself where it can be read at any offset, else from the
// unnamed temporary file the read stage copied them into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "pipeline/block.h"
#include "pipeline/thin_types.h"

namespace gridsift {

// The most bytes of a long line held at once, when it is looked through
// for its end and when it is copied.
inline constexpr std::size_t kLongLinePiece = std::size_t{1} << 18;

// A stream's long lines go on into the same temporary file (LongLineFile)
// until it holds this many bytes; the next one starts a new file. A file is
// closed once none of its lines is referred to, so the bytes kept aside stay
// near those of the lines still to be written, and a line starts at an
// offset that every system's fseek takes.
inline constexpr std::uint64_t kLongLineFileSize = std::uint64_t{1} << 26;

enum class LongLineCopy {
  copied,
  unreadable,    // the input ended before the line did: it shrank
  spill_failed,  // its temporary file could not be read
  refused,       // `put` refused a piece
};

// Text kept where it was read, passed to `put` a piece at a time as
// copy_long_line passes a line: what an output opens with (the skipped lines
// a header copies, block_reader.h).
using PassedText =
    std::function<LongLineCopy(const std::function<bool(const char*, std::size_t)>& put)>;

// Passes the kept long line of `block` (Block::Output::long_line_kept) to
// `put`, in order, in pieces of at most kLongLinePiece bytes: its bytes as
// read from `source`, or from the block's file, then the line end it gets.
// Any thread; several at once for a positional source.
LongLineCopy copy_long_line(const Block& block, ByteSource& source,
                            const std::function<bool(const char*, std::size_t)>& put);

// The same for the long line read at `place`.
LongLineCopy copy_long_line(const LongLinePlace& place, ByteSource& source,
                            const std::function<bool(const char*, std::size_t)>& put);

// Passes `text` to `put`, its long lines copied in pieces where they go.
LongLineCopy copy_verbatim_text(const VerbatimText& text, ByteSource& source,
                                const std::function<bool(const char*, std::size_t)>& put);

}  // namespace gridsift
