#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "compression/compression.h"
#include "compression/zstd_frames.h"

#ifdef GRIDSIFT_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
// For ZSTD_getFrameHeader and ZSTD_estimateDStreamSize: a frame's need is
// judged from its header before the library takes it.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>
#endif
#ifdef GRIDSIFT_HAVE_LZMA
#include <lzma.h>
#endif
#ifdef GRIDSIFT_HAVE_BZIP2
#include <bzlib.h>
#endif

namespace gridsift {
namespace {

// The memory the process's decoders hold at once for what their data's
// headers ask, each within the limit it was given.
class MemoryBudget {
 public:
  static MemoryBudget& shared() {
    static MemoryBudget budget;
    return budget;
  }
  // Takes `bytes`, at most `limit`, once the others leave room for them
  // within `limit`. A decoder that waits here holds none, so that every
  // wait ends when the decoders that hold some end or let go.
  void take(std::uint64_t bytes, std::uint64_t limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return held_ <= limit - bytes; });
    held_ += bytes;
  }
  void give_back(std::uint64_t bytes) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      held_ -= bytes;
    }
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  std::uint64_t held_ = 0;
};

// What one decoder holds of the budget: its largest need so far.
class MemoryHold {
 public:
  explicit MemoryHold(std::uint64_t limit) : limit_(limit) {}
  MemoryHold(const MemoryHold&) = delete;
  MemoryHold& operator=(const MemoryHold&) = delete;
  ~MemoryHold() { let_go(); }

  // Holds `need` bytes, waiting for them if need be; false, holding none,
  // when they are more than the limit.
  bool hold(std::uint64_t need) {
    if (need <= held_) return true;
    // Nothing is held while waiting (see MemoryBudget::take): the library
    // may still hold the smaller need's memory meanwhile, which it lets go
    // as it takes the larger.
    let_go();
    if (need > limit_) {
      refused_ = need;
      return false;
    }
    MemoryBudget::shared().take(need, limit_);
    held_ = need;
    return true;
  }
  void let_go() {
    if (held_ > 0) MemoryBudget::shared().give_back(held_);
    held_ = 0;
  }
  // The need that was more than the limit.
  std::uint64_t refused() const { return refused_; }

 private:
  std::uint64_t limit_;
  std::uint64_t held_ = 0;
  std::uint64_t refused_ = 0;
};

// One format's library, a buffer at a time. A member is what the format
// ends with a mark of its own (a gzip member, a zstd frame, an xz or bzip2
// stream); several follow each other in one file.
class Codec {
 public:
  enum class Step {
    progress,    // consumed or produced something; call again
    member_end,  // a member ended; what follows starts a new one
    corrupt,     // the data is not the format's
    stuck,       // no progress without more input
    too_large,   // decoding on needs more memory than the limit: need() says how much
  };
  explicit Codec(std::uint64_t memory_limit) : hold_(memory_limit) {}
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;
  virtual ~Codec() = default;
  // Decodes from [in, in + in_size) into [out, out + out_size), advancing
  // both. `finishing`: no input follows what is given.
  virtual Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
                    std::size_t& out_size, bool finishing) = 0;
  // Gets ready for the next member.
  virtual void restart() = 0;
  // The bytes taken from the input and not yet given to the library: the
  // library's damage is found before them.
  virtual std::size_t held_back() const { return 0; }
  // After too_large: the memory decoding on needs.
  std::uint64_t need() const { return hold_.refused(); }

 protected:
  MemoryHold hold_;
};

#ifdef GRIDSIFT_HAVE_ZLIB
class GzipCodec : public Codec {
 public:
  explicit GzipCodec(std::uint64_t memory_limit) : Codec(memory_limit) {
    // 16 + the largest window: gzip members only, with their header and check.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipCodec() override { inflateEnd(&stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool) override {
    if (!hold_.hold(kNeed)) return Step::too_large;
    // zlib counts in 32-bit unsigned; the buffers here are far smaller.
    stream_.next_in = const_cast<unsigned char*>(in);
    stream_.avail_in = static_cast<uInt>(in_size);
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(out_size);
    const int status = inflate(&stream_, Z_NO_FLUSH);
    const Step step = advance(in, in_size, out, out_size);
    if (status == Z_STREAM_END) return Step::member_end;
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_STREAM_ERROR) {
      return Step::corrupt;
    }
    return step;
  }
  void restart() override { inflateReset(&stream_); }

 private:
  // The format's largest window and inflate's state, as zlib documents
  // them: every member needs the same.
  static constexpr std::uint64_t kNeed = (std::uint64_t{1} << MAX_WBITS) + (std::uint64_t{7} << 10);
  Step advance(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
               std::size_t& out_size) const {
    const std::size_t used = in_size - stream_.avail_in;
    const std::size_t made = out_size - stream_.avail_out;
    in += used;
    in_size -= used;
    out += made;
    out_size -= made;
    return used + made > 0 ? Step::progress : Step::stuck;
  }
  z_stream stream_{};
};
#endif

#ifdef GRIDSIFT_HAVE_ZSTD
class ZstdCodec : public Codec {
 public:
  explicit ZstdCodec(std::uint64_t memory_limit) : Codec(memory_limit), stream_(make_stream()) {}
  ~ZstdCodec() override { ZSTD_freeDStream(stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool) override {
    // A frame's header is taken first, and the memory it asks for judged,
    // before the library sees it: the library takes that memory as soon as
    // it has the header.
    const std::size_t in_before = in_size;
    if (!judged_) {
      if (!take_header(in, in_size)) return Step::too_large;
      if (!judged_) return in_size < in_before ? Step::progress : Step::stuck;
    }
    const std::size_t out_before = out_size;
    if (given_ < header_size_) {
      const unsigned char* header = header_ + given_;
      std::size_t header_left = header_size_ - given_;
      const Step step = decode(header, header_left, out, out_size);
      given_ = header_size_ - header_left;
      if (step != Step::progress && step != Step::stuck) return step;
      if (given_ < header_size_) return Step::progress;
    }
    const Step step = decode(in, in_size, out, out_size);
    if (step == Step::stuck && (in_size < in_before || out_size < out_before)) {
      return Step::progress;
    }
    return step;
  }
  void restart() override {
    ZSTD_DCtx_reset(stream_, ZSTD_reset_session_only);
    judged_ = false;
    header_size_ = given_ = 0;
  }
  std::size_t held_back() const override { return header_size_ - given_; }

 private:
  static ZSTD_DStream* make_stream() {
    ZSTD_DStream* const stream = ZSTD_createDStream();
    if (stream == nullptr) throw std::bad_alloc();
    // The window is judged here against the memory limit, not by the
    // library's own default of 128 MiB.
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    if (ZSTD_isError(ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, bounds.upperBound)) !=
        0U) {
      ZSTD_freeDStream(stream);
      throw std::bad_alloc();
    }
    return stream;
  }

  // Takes the frame header's bytes from the input, as many as it has, and
  // judges the header once whole; false when its need is beyond the limit.
  bool take_header(const unsigned char*& in, std::size_t& in_size) {
    for (;;) {
      ZSTD_frameHeader header{};
      const std::size_t wanted = ZSTD_getFrameHeader(&header, header_, header_size_);
      if (ZSTD_isError(wanted) != 0U) {
        judged_ = true;
        // A window beyond what the library decodes at all: its need is
        // said all the same; anything else the library says is corrupt.
        return ZSTD_getErrorCode(wanted) != ZSTD_error_frameParameter_windowTooLarge ||
               hold_.hold(declared_window());
      }
      if (wanted == 0) {
        judged_ = true;
        if (header.frameType == ZSTD_skippableFrame) return true;
        return hold_.hold(zstd_window_need(header.windowSize));
      }
      if (in_size == 0) return true;
      const std::size_t count = std::min(in_size, std::min(wanted, sizeof header_) - header_size_);
      std::memcpy(header_ + header_size_, in, count);
      header_size_ += count;
      in += count;
      in_size -= count;
    }
  }

  // The window the header's descriptor declares (the library refuses to
  // read one this large).
  std::uint64_t declared_window() const {
    if (header_size_ < 6) return 0;
    const unsigned descriptor = header_[5];
    const unsigned exponent = 10 + (descriptor >> 3);
    if (exponent >= 64) return UINT64_MAX;
    const std::uint64_t base = std::uint64_t{1} << exponent;
    return base + base / 8 * (descriptor & 7U);
  }

  Step decode(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
              std::size_t& out_size) {
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    const std::size_t status = ZSTD_decompressStream(stream_, &output, &input);
    in += input.pos;
    in_size -= input.pos;
    out += output.pos;
    out_size -= output.pos;
    if (ZSTD_isError(status)) {
      if (ZSTD_getErrorCode(status) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      return Step::corrupt;
    }
    // 0: the frame is complete and all of it was handed out.
    if (status == 0) return Step::member_end;
    return input.pos + output.pos > 0 ? Step::progress : Step::stuck;
  }

  ZSTD_DStream* stream_;
  // The frame header's bytes as far as they were taken.
  unsigned char header_[ZSTD_FRAMEHEADERSIZE_MAX] = {};
  std::size_t header_size_ = 0;
  std::size_t given_ = 0;  // of them, to the library
  bool judged_ = false;
};
#endif

#ifdef GRIDSIFT_HAVE_LZMA
class XzCodec : public Codec {
 public:
  explicit XzCodec(std::uint64_t memory_limit) : Codec(memory_limit) { start(); }
  ~XzCodec() override { lzma_end(&stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool finishing) override {
    stream_.next_in = in;
    stream_.avail_in = in_size;
    stream_.next_out = out;
    stream_.avail_out = out_size;
    lzma_ret status = lzma_code(&stream_, finishing ? LZMA_FINISH : LZMA_RUN);
    // liblzma stops at a block whose filters need more than its limit,
    // before it takes their memory, and goes on from there once the limit
    // is raised: the need is held first.
    while (status == LZMA_MEMLIMIT_ERROR) {
      const std::uint64_t need = lzma_memusage(&stream_);
      if (!hold_.hold(need) || lzma_memlimit_set(&stream_, need) != LZMA_OK) {
        in = stream_.next_in;
        in_size = stream_.avail_in;
        out = stream_.next_out;
        out_size = stream_.avail_out;
        return Step::too_large;
      }
      status = lzma_code(&stream_, finishing ? LZMA_FINISH : LZMA_RUN);
    }
    const std::size_t used = in_size - stream_.avail_in;
    const std::size_t made = out_size - stream_.avail_out;
    in += used;
    in_size -= used;
    out += made;
    out_size -= made;
    switch (status) {
      case LZMA_OK:
        return used + made > 0 ? Step::progress : Step::stuck;
      case LZMA_STREAM_END:
        return Step::member_end;
      case LZMA_MEM_ERROR:
        throw std::bad_alloc();
      case LZMA_BUF_ERROR:
        return Step::stuck;
      default:
        return Step::corrupt;
    }
  }
  void restart() override {
    lzma_end(&stream_);
    stream_ = LZMA_STREAM_INIT;
    start();
  }

 private:
  void start() {
    // Concatenated streams (and the padding between them) are read as one;
    // the end is known only once the input ends. The least limit makes
    // every block's need known before its memory is taken (see step).
    if (lzma_stream_decoder(&stream_, 1, LZMA_CONCATENATED) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }
  lzma_stream stream_ = LZMA_STREAM_INIT;
};
#endif

#ifdef GRIDSIFT_HAVE_BZIP2
class Bzip2Codec : public Codec {
 public:
  explicit Bzip2Codec(std::uint64_t memory_limit) : Codec(memory_limit) { start(); }
  ~Bzip2Codec() override { BZ2_bzDecompressEnd(&stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool) override {
    // libbz2 takes the memory for the block size that a stream's fourth
    // byte names ("BZh9": 900 kB blocks) as soon as it has that byte: the
    // byte is judged first.
    std::size_t given = in_size;
    if (header_seen_ + 1 < kHeader) {
      given = std::min(in_size, kHeader - 1 - header_seen_);
    } else if (header_seen_ + 1 == kHeader && in_size > 0 && !hold_.hold(need_of(in[0]))) {
      return Step::too_large;
    }
    // libbz2 takes unsigned int counts and non-const pointers.
    stream_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    stream_.avail_in = static_cast<unsigned int>(given);
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned int>(out_size);
    const int status = BZ2_bzDecompress(&stream_);
    const std::size_t used = given - stream_.avail_in;
    const std::size_t made = out_size - stream_.avail_out;
    in += used;
    in_size -= used;
    out += made;
    out_size -= made;
    header_seen_ = std::min(kHeader, header_seen_ + used);
    if (status == BZ_STREAM_END) return Step::member_end;
    if (status == BZ_MEM_ERROR) throw std::bad_alloc();
    if (status != BZ_OK) return Step::corrupt;
    return used + made > 0 ? Step::progress : Step::stuck;
  }
  void restart() override {
    BZ2_bzDecompressEnd(&stream_);
    stream_ = bz_stream{};
    header_seen_ = 0;
    start();
  }

 private:
  // "BZh" and the block size's digit.
  static constexpr std::size_t kHeader = 4;
  // What libbz2 needs to decode blocks of the size `digit` names, as its
  // manual gives it: 100 kB and four bytes for each byte of a block. A
  // byte that names no size is corrupt data, which libbz2 says.
  static std::uint64_t need_of(unsigned char digit) {
    if (digit < '1' || digit > '9') return 0;
    return 100000 + 4 * std::uint64_t{100000} * (digit - '0');
  }
  void start() {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  bz_stream stream_{};
  std::size_t header_seen_ = 0;  // bytes of the stream's header given to libbz2
};
#endif

std::unique_ptr<Codec> codec_for(Compression compression, std::uint64_t memory_limit) {
  switch (compression) {
#ifdef GRIDSIFT_HAVE_ZLIB
    case Compression::gzip:
      return std::make_unique<GzipCodec>(memory_limit);
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
    case Compression::zstd:
      return std::make_unique<ZstdCodec>(memory_limit);
#endif
#ifdef GRIDSIFT_HAVE_LZMA
    case Compression::xz:
      return std::make_unique<XzCodec>(memory_limit);
#endif
#ifdef GRIDSIFT_HAVE_BZIP2
    case Compression::bzip2:
      return std::make_unique<Bzip2Codec>(memory_limit);
#endif
    default:
      break;
  }
  return nullptr;
}

}  // namespace

// The compressed bytes, read a buffer at a time (from a regular file at
// offsets, so that the file's position is never relied on), through the
// codec into the reader's buffer.
class DecodedInput::Decoder {
 public:
  // The first compressed byte it reads is byte `start` of the input; a
  // regular file is read on from byte `next_offset`.
  Decoder(Compression compression, bool positional, std::uint64_t memory_limit,
          std::uint64_t start = 0, std::uint64_t next_offset = 0)
      : compression_(compression),
        positional_(positional),
        codec_(codec_for(compression, memory_limit)),
        consumed_(start),
        offset_(next_offset) {}

  // As ByteSource::read; -1 with `failure` set for bad data, with the
  // owner's memory_needed_ set for data that needs more memory than the
  // limit, without either for a read error of `raw`.
  std::ptrdiff_t read(ByteSource& raw, DecodedInput& owner, char* data, std::size_t size,
                      std::string& failure) {
    auto* out = reinterpret_cast<unsigned char*>(data);
    std::size_t room = size;
    while (room > 0) {
      if (at_ == end_ && !raw_ended_) {
        consumed_ += end_;
        at_ = end_ = 0;
        const std::ptrdiff_t got = fill(raw, owner);
        if (got < 0) return -1;
        if (got == 0) raw_ended_ = true;
        end_ = static_cast<std::size_t>(got);
      }
      if (at_ == end_ && raw_ended_ && !in_member_) break;
      if (member_ended_ && !in_member_ && compression_ == Compression::gzip) {
        if (!skip_padding(failure)) return -1;
        if (at_ == end_) continue;  // padding up to here: the end, or more to read
      }
      if (at_ < end_) in_member_ = true;
      const unsigned char* in = buffer_ + at_;
      std::size_t in_size = end_ - at_;
      const Codec::Step step = codec_->step(in, in_size, out, room, raw_ended_);
      at_ = end_ - in_size;
      if (step == Codec::Step::member_end) {
        in_member_ = false;
        member_ended_ = true;
        codec_->restart();
      } else if (step == Codec::Step::too_large) {
        owner.memory_needed_ = codec_->need();
        return -1;
      } else if (step == Codec::Step::corrupt || (step == Codec::Step::stuck && at_ < end_)) {
        // Input the library cannot take, though it has room to write.
        failure = "corrupt " + std::string(name_of(compression_)) +
                  " data, found at compressed byte " +
                  std::to_string(consumed_ + at_ - codec_->held_back());
        return -1;
      } else if (step == Codec::Step::stuck && raw_ended_) {
        failure = "truncated " + std::string(name_of(compression_)) +
                  " data: it ends at compressed byte " + std::to_string(consumed_ + end_);
        return -1;
      }
    }
    return static_cast<std::ptrdiff_t>(size - room);
  }

 private:
  // Zero bytes after a gzip member are padding, as a tape or a block device
  // leaves it, which gzip -d passes over too; only the end of the input may
  // follow them: anything else there is no member (gzip -d takes it for
  // garbage and stops), and the data is refused where it starts. False, with
  // `failure` set, for such bytes.
  bool skip_padding(std::string& failure) {
    while (at_ < end_ && buffer_[at_] == 0) {
      ++at_;
      padded_ = true;
    }
    if (at_ == end_ || !padded_) return true;
    failure = "corrupt gzip data, found at compressed byte " + std::to_string(consumed_ + at_);
    return false;
  }

  std::ptrdiff_t fill(ByteSource& raw, DecodedInput& owner) {
    const std::ptrdiff_t pending = owner.read_pending(reinterpret_cast<char*>(buffer_), kBuffer);
    if (pending > 0) return pending;
    if (!positional_) return raw.read(reinterpret_cast<char*>(buffer_), kBuffer);
    const std::ptrdiff_t got = raw.read_at(reinterpret_cast<char*>(buffer_), kBuffer, offset_);
    if (got > 0) offset_ += static_cast<std::uint64_t>(got);
    return got;
  }

  static constexpr std::size_t kBuffer = std::size_t{1} << 16;
  Compression compression_;
  bool positional_;
  std::unique_ptr<Codec> codec_;
  unsigned char buffer_[kBuffer] = {};
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::uint64_t consumed_ = 0;  // compressed bytes before the buffer's
  std::uint64_t offset_ = 0;    // of the next read from a regular file
  bool raw_ended_ = false;
  bool in_member_ = false;  // bytes of a member were given and its end not seen
  bool member_ended_ = false;  // a member's end was seen
  bool padded_ = false;        // zero bytes followed a gzip member
};

DecodedInput::DecodedInput(ByteSource& raw, unsigned threads, std::uint64_t memory_limit)
    : raw_(raw), threads_(threads), memory_limit_(memory_limit) {}

DecodedInput::~DecodedInput() = default;

bool DecodedInput::rest_is_whole() {
  if (compression_ == Compression::none) return true;
  std::string dropped(std::size_t{1} << 16, '\0');
  for (;;) {
    const std::ptrdiff_t got = read(dropped.data(), dropped.size());
    if (got == 0) return true;
    if (got < 0) return failure_.empty();
  }
}

bool DecodedInput::open() {
  std::uint64_t raw_size = 0;
  positional_ = raw_.size(raw_size);
  // A stream is looked at on the first read: opening a pipe must not wait
  // for its writer.
  return !positional_ || detect();
}

bool DecodedInput::detect() {
  detected_ = true;
  char head[kSignatureBytes] = {};
  std::size_t have = 0;
  while (have < kSignatureBytes) {
    const std::ptrdiff_t got = positional_ ? raw_.read_at(head + have, kSignatureBytes - have, have)
                                           : raw_.read(head + have, kSignatureBytes - have);
    if (got < 0) return false;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (!positional_) pending_.assign(head, have);
  compression_ = compression_of_data(std::string_view(head, have));
  if (compression_ == Compression::none) return true;
  if (!can_read(compression_)) {
    failure_ = "this is " + std::string(name_of(compression_)) +
               "-compressed data, which this build of gridsift cannot read";
    return false;
  }
#ifdef GRIDSIFT_HAVE_ZSTD
  if (compression_ == Compression::zstd && threads_ > 1) {
    // The frames are read here, from the first byte, and decoded on threads.
    if (positional_) {
      frames_ = std::make_unique<ZstdFrames>(
          [this](char* data, std::size_t size, std::uint64_t offset) {
            return raw_.read_at(data, size, offset);
          },
          0, threads_, memory_limit_);
    } else {
      frames_ = std::make_unique<ZstdFrames>(
          [this](char* data, std::size_t size) { return read_compressed(data, size); }, 0, threads_,
          memory_limit_);
    }
    return true;
  }
#endif
  decoder_ = std::make_unique<Decoder>(compression_, positional_, memory_limit_);
  return true;
}

std::ptrdiff_t DecodedInput::read_compressed(char* data, std::size_t size) {
  const std::ptrdiff_t pending = read_pending(data, size);
  if (pending > 0) return pending;
  return raw_.read(data, size);
}

std::ptrdiff_t DecodedInput::read_pending(char* data, std::size_t size) {
  const std::size_t count = std::min(size, pending_.size() - pending_at_);
  std::memcpy(data, pending_.data() + pending_at_, count);
  pending_at_ += count;
  if (pending_at_ == pending_.size() && !pending_.empty()) {
    // What the frame reader handed over can be megabytes: let them go.
    std::string().swap(pending_);
    pending_at_ = 0;
  }
  return static_cast<std::ptrdiff_t>(count);
}

std::ptrdiff_t DecodedInput::read(char* data, std::size_t size) {
  if (!detected_ && !detect()) return -1;
#ifdef GRIDSIFT_HAVE_ZSTD
  if (frames_) {
    const std::ptrdiff_t got = frames_->read(data, size);
    if (got != ZstdFrames::kHandOver) return got;
    // The rest of the input is decoded as a stream, from the first byte
    // that was not decoded on the threads.
    std::string rest = frames_->rest();
    rest.append(pending_, pending_at_);
    pending_ = std::move(rest);
    pending_at_ = 0;
    const std::uint64_t start = frames_->rest_start();
    passed_over_ = frames_->rest_read();
    decoder_ = std::make_unique<Decoder>(compression_, positional_, memory_limit_, start, start);
    frames_.reset();
  }
#endif
  // The text of a frame that failed partway was handed on as far as it was
  // decoded: the streaming decoder makes the same again, which is passed over.
  while (decoder_ && passed_over_ > 0) {
    const std::ptrdiff_t got = decoder_->read(
        raw_, *this, data, static_cast<std::size_t>(std::min<std::uint64_t>(size, passed_over_)),
        failure_);
    if (got <= 0) return got;
    passed_over_ -= static_cast<std::uint64_t>(got);
  }
  if (decoder_) return decoder_->read(raw_, *this, data, size, failure_);
  const std::ptrdiff_t pending = read_pending(data, size);
  if (pending > 0) return pending;
  return raw_.read(data, size);
}

bool DecodedInput::size(std::uint64_t& bytes) const {
  return compression_ == Compression::none && raw_.size(bytes);
}

std::ptrdiff_t DecodedInput::read_at(char* data, std::size_t size, std::uint64_t offset) {
  return compression_ != Compression::none ? -1 : raw_.read_at(data, size, offset);
}

}  // namespace gridsift
