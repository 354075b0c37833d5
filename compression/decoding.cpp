#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "compression/compression.h"
#include "compression/zstd_frames.h"

#ifdef GRIDSIFT_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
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
  };
  virtual ~Codec() = default;
  // Decodes from [in, in + in_size) into [out, out + out_size), advancing
  // both. `finishing`: no input follows what is given.
  virtual Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
                    std::size_t& out_size, bool finishing) = 0;
  // Gets ready for the next member.
  virtual void restart() = 0;
};

#ifdef GRIDSIFT_HAVE_ZLIB
class GzipCodec : public Codec {
 public:
  GzipCodec() {
    // 16 + the largest window: gzip members only, with their header and check.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipCodec() override { inflateEnd(&stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool) override {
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
  ZstdCodec() : stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdCodec() override { ZSTD_freeDStream(stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool) override {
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
  void restart() override { ZSTD_DCtx_reset(stream_, ZSTD_reset_session_only); }

 private:
  ZSTD_DStream* stream_;
};
#endif

#ifdef GRIDSIFT_HAVE_LZMA
class XzCodec : public Codec {
 public:
  XzCodec() { start(); }
  ~XzCodec() override { lzma_end(&stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool finishing) override {
    stream_.next_in = in;
    stream_.avail_in = in_size;
    stream_.next_out = out;
    stream_.avail_out = out_size;
    const lzma_ret status = lzma_code(&stream_, finishing ? LZMA_FINISH : LZMA_RUN);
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
    // the end is known only once the input ends.
    if (lzma_stream_decoder(&stream_, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) {
      throw std::bad_alloc();
    }
  }
  lzma_stream stream_ = LZMA_STREAM_INIT;
};
#endif

#ifdef GRIDSIFT_HAVE_BZIP2
class Bzip2Codec : public Codec {
 public:
  Bzip2Codec() { start(); }
  ~Bzip2Codec() override { BZ2_bzDecompressEnd(&stream_); }
  Step step(const unsigned char*& in, std::size_t& in_size, unsigned char*& out,
            std::size_t& out_size, bool) override {
    // libbz2 takes unsigned int counts and non-const pointers.
    stream_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
    stream_.avail_in = static_cast<unsigned int>(in_size);
    stream_.next_out = reinterpret_cast<char*>(out);
    stream_.avail_out = static_cast<unsigned int>(out_size);
    const int status = BZ2_bzDecompress(&stream_);
    const std::size_t used = in_size - stream_.avail_in;
    const std::size_t made = out_size - stream_.avail_out;
    in += used;
    in_size -= used;
    out += made;
    out_size -= made;
    if (status == BZ_STREAM_END) return Step::member_end;
    if (status == BZ_MEM_ERROR) throw std::bad_alloc();
    if (status != BZ_OK) return Step::corrupt;
    return used + made > 0 ? Step::progress : Step::stuck;
  }
  void restart() override {
    BZ2_bzDecompressEnd(&stream_);
    stream_ = bz_stream{};
    start();
  }

 private:
  void start() {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  bz_stream stream_{};
};
#endif

std::unique_ptr<Codec> codec_for(Compression compression) {
  switch (compression) {
#ifdef GRIDSIFT_HAVE_ZLIB
    case Compression::gzip:
      return std::make_unique<GzipCodec>();
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
    case Compression::zstd:
      return std::make_unique<ZstdCodec>();
#endif
#ifdef GRIDSIFT_HAVE_LZMA
    case Compression::xz:
      return std::make_unique<XzCodec>();
#endif
#ifdef GRIDSIFT_HAVE_BZIP2
    case Compression::bzip2:
      return std::make_unique<Bzip2Codec>();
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
  Decoder(Compression compression, bool positional, std::uint64_t start = 0,
          std::uint64_t next_offset = 0)
      : compression_(compression),
        positional_(positional),
        codec_(codec_for(compression)),
        consumed_(start),
        offset_(next_offset) {}

  // As ByteSource::read; -1 with `failure` set for bad data, without it for
  // a read error of `raw`.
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
      } else if (step == Codec::Step::corrupt || (step == Codec::Step::stuck && at_ < end_)) {
        // Input the library cannot take, though it has room to write.
        failure = "corrupt " + std::string(name_of(compression_)) +
                  " data, found at compressed byte " + std::to_string(consumed_ + at_);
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

DecodedInput::DecodedInput(ByteSource& raw, unsigned threads) : raw_(raw), threads_(threads) {}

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
          0, threads_);
    } else {
      frames_ = std::make_unique<ZstdFrames>(
          [this](char* data, std::size_t size) { return read_compressed(data, size); }, 0,
          threads_);
    }
    return true;
  }
#endif
  decoder_ = std::make_unique<Decoder>(compression_, positional_);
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
    decoder_ = std::make_unique<Decoder>(compression_, positional_, start, start);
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
