// The read stage: the input cut into blocks of whole lines, in order. The
// lines to skip at the start are passed over, a byte-order mark that opens
// the input is dropped, and a line too long for a block's room is held
// reduced as it is read (pointfile/long_lines.h), never whole.
//
// Where the input can be read at any offset (a regular file), a block is
// claimed by its nominal share of the input alone, without reading a byte,
// so that claiming, the one step taken in order, costs nothing; each thread
// then reads its own block, whose lines are those that start in its share:
// from after the first LF before its share to the LF that ends its last
// line. Otherwise the blocks are read in order, and a line cut at a block's
// end is carried over to the next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/block.h"
#include "pipeline/held_bytes.h"
#include "pipeline/kept_long_line.h"
#include "pipeline/thin_types.h"
#include "pointfile/line_reader.h"

namespace gridsift {

// The read stage: cuts the input into blocks of whole lines.
class BlockReader {
 public:
  // With keep_skipped, the skipped lines are kept (pass_skipped): where
  // they lie in a positional input, or held as held_bytes.h holds bytes,
  // beyond a bound in an unnamed temporary file that keep_skipped gives. With
  // `long_lines`, a line held reduced is also kept as read
  // (Block::Read::long_line_size): where it lies in a positional input, or
  // copied into an unnamed temporary file that long_lines->open_spill_file()
  // gives, shared with the long lines before and after it (LongLineFile).
  // In the strict grammar a long line is reduced as that grammar needs
  // (LineReducer).
  BlockReader(ByteSource& source, std::size_t block_size, std::uint64_t skip_lines,
              ByteSink* keep_skipped = nullptr, ByteSink* long_lines = nullptr,
              LineGrammar grammar = LineGrammar::loose)
      : source_(source),
        grammar_(grammar),
        skip_lines_(skip_lines),
        keep_skipped_(keep_skipped),
        long_lines_(long_lines),
        block_size_(std::max<std::size_t>(block_size, 1)),
        nominal_(std::min(block_size_, kFirstBlockSize)),
        positional_(source.size(input_size_)) {
    if (keep_skipped_ != nullptr && !positional_) {
      skipped_held_.emplace(*keep_skipped_, kSkippedInMemory);
    }
  }

  // Takes the next block into `block`, recycled and lent a read buffer,
  // one thread at a time. From a positional input only its share of the
  // input is taken, for fill() to read; otherwise its bytes are read here:
  // at least block_size bytes unless the input ends, cut after the last
  // line end in them. The last block has ends_input set, and so does a
  // block whose read failed. A stream's long line is copied aside for
  // `long_lines` only when `may_be_written` (asked once the line is found
  // long, and only then: it may wait for the blocks before it) says it may
  // be written; without it, always.
  void claim(Block& block, const std::function<bool()>& may_be_written = {});

  // Whether the input is read at offsets (claim reads nothing), or in order
  // by claim.
  bool positional() const { return positional_; }

  // Reads the lines of a block that claim() took from a positional input;
  // several threads may fill their blocks at once. A block in whose share
  // no line starts is left empty; a block whose last line runs to the
  // input's end without an LF gets ends_input set (the blocks after it are
  // empty).
  void fill(Block& block);

  // Passes the skipped lines, as read, to `put` a piece at a time, once the
  // first block is claimed (with keep_skipped): from the input itself where
  // it is read at offsets, else from where they were held. Once.
  LongLineCopy pass_skipped(const std::function<bool(const char*, std::size_t)>& put);

  // The blocks a positional input of `input_size` bytes is cut into, about:
  // their nominal sizes, before each is cut back to its last line end. No
  // more threads than this can be kept busy.
  // The room a block's buffer needs for blocks of `block_size`, however
  // the bytes are placed in it.
  static std::size_t buffer_room(std::size_t block_size) {
    return block_room(std::max<std::size_t>(block_size, 1)) + InputBlockBuffer::kBlockAlignment;
  }

  static std::uint64_t nominal_blocks(std::uint64_t input_size, std::size_t block_size) {
    const std::size_t full = std::max<std::size_t>(block_size, 1);
    std::uint64_t blocks = 0;
    std::uint64_t covered = 0;
    for (std::size_t nominal = std::min(full, kFirstBlockSize);
         covered < input_size && nominal < full; nominal *= 2) {
      covered += nominal;
      ++blocks;
    }
    if (covered < input_size) blocks += (input_size - covered + full - 1) / full;
    return blocks;
  }

 private:
  // A block of a file is read with a window past its share, where its last
  // line almost always ends; a line that does not is read on a window at a
  // time and held reduced.
  static constexpr std::size_t kWindow = 4096;

  // The room a block's buffer gets at once: a block and what is read beyond
  // it (from a file the byte before it and the window past it, from a stream
  // the start of a line carried over), so that a slot's buffer is allocated
  // (and its pages touched) once, not again for every slightly longer block.
  static std::size_t block_room(std::size_t nominal) {
    return nominal + std::max(nominal / 8, kWindow + 1);
  }
  std::size_t block_room() const { return block_room(nominal_); }

  // The first blocks are small and each is twice the one before, up to the
  // block size: a small input needs little memory, and the workers get
  // their first blocks sooner.
  static constexpr std::size_t kFirstBlockSize = std::size_t{1} << 12;
  void next_nominal() { nominal_ = std::min(2 * nominal_, block_size_); }

  bool read_exactly_at(char* data, std::size_t size, std::uint64_t offset);

  // Passes over the lines to skip at the start of a positional input.
  bool skip_range(Block& block);

  void claim_range(Block& block);

  // fill() for a positional block; false on a read error.
  bool fill_range(Block& block);

  // Passes over the lines still to skip among data[0, size); returns the
  // bytes passed over, up to and with the last LF skipped (all of them when
  // a skipped line goes on past them).
  std::size_t skip_line_ends(const char* data, std::size_t size);

  // Makes `block`, whose last line runs to the input's end, the last block.
  void end_input_with(Block& block) const;

  static void fail(Block& block);
  // The file a stream's long line or skipped lines were to be copied into
  // could not be made or written: `sink` is told why (errno), and the block
  // fails.
  static void spill_failed(Block& block, ByteSink& sink);

  void read_stream(Block& block, const std::function<bool()>& may_be_written);

  // Reads on to the end of the line whose first `filled` bytes start the
  // block, holding it reduced; the bytes after its LF are carried over.
  // With long_lines_, the line as read is appended to long_line_file_ when
  // may_be_written says so (see claim).
  void reduce_stream_line(Block& block, std::size_t filled,
                          const std::function<bool()>& may_be_written);

  // With long_lines_: the long line of a positional input that starts at
  // `offset`, read up to `at`, the byte before `at` being `last`: its size
  // as read, found by reading on to its LF or the input's end.
  bool find_long_line_end(Block& block, std::uint64_t offset, std::uint64_t at, char last);

  ByteSource& source_;
  LineGrammar grammar_;
  std::uint64_t skip_lines_;  // lines still to skip at the start
  ByteSink* keep_skipped_;
  std::uint64_t skipped_size_ = 0;  // the bytes of the lines skipped so far
  ByteSink* long_lines_;
  // A stream's skipped lines, kept with keep_skipped: the first bytes in
  // memory, the rest in a temporary file, so that a header line of any
  // length costs no more memory than a short one.
  static constexpr std::size_t kSkippedInMemory = std::size_t{1} << 20;
  std::optional<HeldBytes> skipped_held_;
  std::size_t block_size_;
  std::size_t nominal_;  // the size of the next block, growing to block_size_
  std::uint64_t input_size_ = 0;
  bool positional_;
  bool at_start_ = true;
  std::uint64_t next_offset_ = 0;  // positional: where the next block's share starts
  std::uint64_t first_line_ = 0;   // and where the first line to read starts
  std::string carry_;              // otherwise: the start of a line cut at the last block's end
  std::shared_ptr<LongLineFile> long_line_file_;  // and where its long lines go on
};

}  // namespace gridsift
