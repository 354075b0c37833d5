// Compressed input and output: gzip, zstd, xz and bzip2 data read as the
// text it holds, and the output written compressed.
//
// An input is told compressed by its first bytes, never by its name, and is
// then read through the format's library as a stream, a buffer at a time, so
// memory does not grow with the input. Concatenated members (gzip), frames
// (zstd) and streams (xz, bzip2) are read one after the other as one text. A
// corrupt or cut-short stream is a read failure that says where, in bytes of
// the compressed input.
//
// The memory a decoder takes for what a file's headers ask of it (the xz
// dictionary, the zstd window, the bzip2 block, gzip's fixed window) is
// known from those headers before it is taken, and is held within a limit
// shared by every input the process decodes at once: a file that needs
// more than the limit is refused before the memory is taken, and one that
// needs more than the others leave waits until they let it go.
//
// An output is compressed in chunks, each an independent gzip member, zstd
// frame or xz stream, concatenated in the order of the text: every
// decompressor reads the whole as one file, and the chunks are compressed on
// several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/pipeline.h"

namespace gridsift {

class ZstdFrames;

enum class Compression : std::uint8_t { none, gzip, zstd, xz, bzip2 };

// How many first bytes compression_of_data needs to tell every format.
// bzip2's is the longest: "BZh", the block size and the first block's magic.
inline constexpr std::size_t kSignatureBytes = 10;

// The compression whose signature starts `head`; none for anything else.
Compression compression_of_data(std::string_view head);

// The compression a file name asks for by its last extension: ".gz",
// ".zst", ".xz", ".bz2" (case as typed on Windows too: ".GZ" is none).
Compression compression_of_name(std::string_view name);

// The extension that names `compression` (".gz", ".zst", ".xz", ".bz2"),
// empty for none.
std::string_view extension_of(Compression compression);

// The format's name as the messages and --compress write it: "gzip",
// "zstd", "xz", "bzip2"; "none".
std::string_view name_of(Compression compression);

// Whether this build reads and writes `compression` (the build may lack a
// library). gridsift writes gzip, zstd and xz; bzip2 it only reads.
bool can_read(Compression compression);
bool can_write(Compression compression);

// The levels `compression` takes, and the one used when none is given.
struct LevelRange {
  int lowest = 0;
  int highest = 0;
  int standard = 0;
};
LevelRange levels_of(Compression compression);

// The memory the decoders may take at once, in all, unless the run says
// otherwise: every file the common tools write at their highest settings
// fits (xz -9's 64 MiB dictionary takes 65 MiB, zstd's largest window by
// default, as --long=27 and --ultra -22 write it, 128 MiB and its buffers,
// bzip2 -9 under 4 MiB), with room for several of them decoded side by side
// (three xz -9 files), and a hostile header gets no more.
inline constexpr std::uint64_t kDefaultDecodingMemory = std::uint64_t{256} << 20;

// The input as the data path reads it: the text of `raw`, decompressed when
// its first bytes say it is compressed, otherwise `raw` itself, which then
// keeps its offsets and size (a regular file is still read by several
// threads at once). Zstd data made of many frames is decoded on up to
// `threads` threads of its own (see zstd_frames.h); anything else on the
// reading thread. Its decoder takes no more than `memory_limit` bytes for
// what the data's headers ask, shared with the other inputs being decoded
// (see above). Call open() before reading.
class DecodedInput : public ByteSource {
 public:
  explicit DecodedInput(ByteSource& raw, unsigned threads = 1,
                        std::uint64_t memory_limit = kDefaultDecodingMemory);
  DecodedInput(const DecodedInput&) = delete;
  DecodedInput& operator=(const DecodedInput&) = delete;
  ~DecodedInput() override;

  // Looks at the first bytes of a regular file, or of a stream at its first
  // read (so that opening a pipe does not wait for its writer). False, or
  // -1 from that read, when they cannot be read (the raw source's error
  // then says why) or when this build cannot read the compression they
  // show (failure() says which).
  bool open();

  // The compression found by open() or the first read.
  Compression compression() const { return compression_; }

  // Whether zstd frames are being decoded on threads of the input's own:
  // known from open() for a regular file, only from the first read for a
  // stream.
  bool decodes_on_threads() const { return frames_ != nullptr; }

  std::ptrdiff_t read(char* data, std::size_t size) override;
  bool size(std::uint64_t& bytes) const override;
  std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) override;

  // Reads the rest of a compressed input and drops it, to learn whether
  // the data is whole: a damaged stream's text may turn to garbage well
  // before the library sees the damage (gzip checks a member's CRC at its
  // end), and the garbage is then no malformed line but a corrupt input.
  // False, with failure() set, when the data is not whole; true for an
  // input that is not compressed. Call when no other read is under way.
  bool rest_is_whole();

  // Why the compressed data could not be read, when it could not, in words
  // without a line end: "corrupt gzip data, found at compressed byte 1234"
  // (where the library saw the damage: gzip sees it at the member's end),
  // "truncated zstd data: it ends at compressed byte 5678"; empty when the
  // data was fine or the raw source failed (its own error says why).
  const std::string& failure() const { return failure_; }

  // The bytes decoding the data needs, when a read failed because that is
  // more than the memory limit (failure() is then empty); 0 otherwise.
  std::uint64_t memory_needed() const { return memory_needed_; }
  std::uint64_t memory_limit() const { return memory_limit_; }

 private:
  class Decoder;
  bool detect();
  std::ptrdiff_t read_pending(char* data, std::size_t size);
  std::ptrdiff_t read_compressed(char* data, std::size_t size);

  ByteSource& raw_;
  unsigned threads_;
  std::uint64_t memory_limit_;
  std::uint64_t memory_needed_ = 0;
  bool positional_ = false;
  bool detected_ = false;
  Compression compression_ = Compression::none;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<ZstdFrames> frames_;  // zstd decoded on threads, until it hands over
  std::uint64_t passed_over_ = 0;       // text the streaming decoder makes again, to drop
  std::string pending_;                 // bytes read from a stream to look at, not yet handed on
  std::size_t pending_at_ = 0;
  std::string failure_;
};

// A sink that compresses the text written to it and hands the compressed
// bytes to `out`, in order. With more than one thread the chunks are
// compressed on `threads` threads of its own (fewer if not all can be
// started, none with one: then on the writing thread); the memory held is
// a few chunks per thread. Not positional.
class CompressingSink : public ByteSink {
 public:
  CompressingSink(ByteSink& out, Compression compression, int level, unsigned threads);
  CompressingSink(const CompressingSink&) = delete;
  CompressingSink& operator=(const CompressingSink&) = delete;
  ~CompressingSink() override;

  bool write(const char* data, std::size_t size) override;

  // Compresses what is left and waits until every chunk reached `out`; true
  // when all of it did. Call once, after the last write. An empty text gives
  // one empty member, frame or stream: still a valid compressed file.
  bool finish();

  // Bytes handed to `out` so far.
  std::uint64_t compressed_bytes() const;

  // Bytes in a chunk: small enough that a few per thread stay within the
  // run's memory bound, large enough that the compression ratio is the
  // format's own.
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 19;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gridsift
