#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "compression/compression.h"

#ifdef GRIDSIFT_HAVE_ZLIB
#include <zlib.h>
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
#include <zstd.h>
#endif
#ifdef GRIDSIFT_HAVE_LZMA
#include <lzma.h>
#endif

namespace gridsift {
namespace {

// One chunk's compressed bytes, in a buffer as large as the format's bound
// for a whole chunk but never cleared: only the pages the compressed bytes
// reach are touched, so a buffer costs about what its chunk compresses to
// (a quarter of the text or less), not the bound.
class Packed {
 public:
  char* reserve(std::size_t bytes) {
    if (capacity_ < bytes) {
      bytes_.reset(new char[bytes]);
      capacity_ = bytes;
    }
    return bytes_.get();
  }
  std::size_t capacity() const { return capacity_; }
  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  void set_size(std::size_t size) { size_ = size; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// What one thread keeps between chunks: the library's state, set up once.
class ChunkEncoder {
 public:
  ChunkEncoder(Compression compression, int level) : compression_(compression), level_(level) {}
  ChunkEncoder(const ChunkEncoder&) = delete;
  ChunkEncoder& operator=(const ChunkEncoder&) = delete;
  ~ChunkEncoder() {
#ifdef GRIDSIFT_HAVE_ZLIB
    if (deflating_) deflateEnd(&deflate_);
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
    ZSTD_freeCCtx(zstd_);
#endif
#ifdef GRIDSIFT_HAVE_LZMA
    lzma_end(&xz_);
#endif
  }

  // `text` as one complete member, frame or stream, into `packed`; throws
  // std::bad_alloc when the library's memory cannot be had.
  void encode(const std::string& text, Packed& packed) {
    switch (compression_) {
#ifdef GRIDSIFT_HAVE_ZLIB
      case Compression::gzip:
        return encode_gzip(text, packed);
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
      case Compression::zstd:
        return encode_zstd(text, packed);
#endif
#ifdef GRIDSIFT_HAVE_LZMA
      case Compression::xz:
        return encode_xz(text, packed);
#endif
      default:
        break;
    }
    throw std::bad_alloc();
  }

 private:
#ifdef GRIDSIFT_HAVE_ZLIB
  void encode_gzip(const std::string& text, Packed& packed) {
    if (!deflating_) {
      // 16 + the largest window: a gzip member, header and check included.
      if (deflateInit2(&deflate_, level_, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
          Z_OK) {
        throw std::bad_alloc();
      }
      deflating_ = true;
    } else {
      deflateReset(&deflate_);
    }
    const std::size_t bound = deflateBound(&deflate_, static_cast<uLong>(text.size()));
    deflate_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    deflate_.avail_in = static_cast<uInt>(text.size());
    deflate_.next_out = reinterpret_cast<Bytef*>(packed.reserve(bound));
    deflate_.avail_out = static_cast<uInt>(bound);
    if (deflate(&deflate_, Z_FINISH) != Z_STREAM_END) throw std::bad_alloc();
    packed.set_size(bound - deflate_.avail_out);
  }
  z_stream deflate_{};
  bool deflating_ = false;
#endif

#ifdef GRIDSIFT_HAVE_ZSTD
  void encode_zstd(const std::string& text, Packed& packed) {
    if (zstd_ == nullptr) {
      zstd_ = ZSTD_createCCtx();
      if (zstd_ == nullptr) throw std::bad_alloc();
      // Each frame ends with its text's check, as the zstd tool writes it by
      // default: damage is then found at the latest where the frame ends,
      // as gzip and xz find it. The level's tables are sized to the window,
      // held once on every compressing thread (9 MiB at level 19 with a
      // chunk's window); lines of points repeat within a few lines, so a
      // window of 64 KiB finds as much in them, in under 2 MiB at any level.
      if (ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_compressionLevel, level_)) ||
          ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_windowLog, kZstdWindowLog)) ||
          ZSTD_isError(ZSTD_CCtx_setParameter(zstd_, ZSTD_c_checksumFlag, 1))) {
        throw std::bad_alloc();
      }
    }
    const std::size_t bound = ZSTD_compressBound(text.size());
    const std::size_t size =
        ZSTD_compress2(zstd_, packed.reserve(bound), bound, text.data(), text.size());
    if (ZSTD_isError(size)) throw std::bad_alloc();
    packed.set_size(size);
  }
  static constexpr int kZstdWindowLog = 16;
  ZSTD_CCtx* zstd_ = nullptr;
#endif

#ifdef GRIDSIFT_HAVE_LZMA
  void encode_xz(const std::string& text, Packed& packed) {
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, static_cast<std::uint32_t>(level_))) throw std::bad_alloc();
    // The encoder holds about ten times its dictionary (the presets' reach
    // 64 MiB), once on every compressing thread; lines of points repeat
    // within a few lines, so a larger dictionary than this finds nothing
    // more in them.
    options.dict_size = kXzDictionaryBytes;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Set up again on the same stream, the encoder keeps its memory from
    // chunk to chunk instead of asking for it anew.
    if (lzma_stream_encoder(&xz_, filters, LZMA_CHECK_CRC64) != LZMA_OK) throw std::bad_alloc();
    const std::size_t bound = lzma_stream_buffer_bound(text.size());
    xz_.next_in = reinterpret_cast<const std::uint8_t*>(text.data());
    xz_.avail_in = text.size();
    xz_.next_out = reinterpret_cast<std::uint8_t*>(packed.reserve(bound));
    xz_.avail_out = bound;
    lzma_ret done = LZMA_OK;
    while (done == LZMA_OK) done = lzma_code(&xz_, LZMA_FINISH);
    if (done != LZMA_STREAM_END) throw std::bad_alloc();
    packed.set_size(bound - xz_.avail_out);
  }
  static constexpr std::uint32_t kXzDictionaryBytes = std::uint32_t{1} << 15;
  lzma_stream xz_ = LZMA_STREAM_INIT;
#endif

  Compression compression_;
  int level_;
};

}  // namespace

// The chunks travel through a ring of slots: the writing thread fills the
// next free one, any compressing thread takes the oldest filled one, and
// whichever thread finishes the oldest compressed one hands it (and those
// done after it) to the output, one thread at a time.
class CompressingSink::Impl {
 public:
  Impl(ByteSink& out, Compression compression, int level, unsigned threads)
      : out_(out), compression_(compression), level_(level), inline_encoder_(compression, level) {
    if (threads > 1) {
      slots_.resize(static_cast<std::size_t>(threads) + 2);
      for (unsigned i = 0; i < threads; ++i) {
        try {
          threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          break;  // those started do the work
        }
      }
    }
  }

  ~Impl() { stop(); }

  bool write(const char* data, std::size_t size) {
    while (size > 0) {
      if (failed()) return false;
      if (current_.capacity() < kChunkBytes) current_.reserve(kChunkBytes);
      const std::size_t take = std::min(size, kChunkBytes - current_.size());
      current_.append(data, take);
      data += take;
      size -= take;
      if (current_.size() == kChunkBytes && !submit()) return false;
    }
    return !failed();
  }

  bool finish() {
    if (!current_.empty() || submitted_ == 0) submit();
    if (!threads_.empty()) {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return failed_ || written_ == submitted_; });
    }
    stop();
    return !failed();
  }

  std::uint64_t compressed_bytes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return compressed_bytes_;
  }

 private:
  enum class State : std::uint8_t { free, filled, compressing, compressed };
  struct Slot {
    State state = State::free;
    std::string text;
    Packed packed;
  };

  bool failed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

  // Hands the current chunk on: compressed here without threads, otherwise
  // to the next slot once it is free.
  bool submit() {
    if (threads_.empty()) {
      ++submitted_;
      try {
        inline_encoder_.encode(current_, packed_);
      } catch (const std::bad_alloc&) {
        failed_ = true;
        return false;
      }
      current_.clear();
      if (!out_.write(packed_.data(), packed_.size())) {
        failed_ = true;
        return false;
      }
      compressed_bytes_ += packed_.size();
      ++written_;
      return true;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    Slot& slot = slots_[submitted_ % slots_.size()];
    changed_.wait(lock, [&] { return failed_ || slot.state == State::free; });
    if (failed_) return false;
    slot.text.swap(current_);
    current_.clear();
    slot.state = State::filled;
    ++submitted_;
    changed_.notify_all();
    return true;
  }

  void work() {
    ChunkEncoder encoder(compression_, level_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] {
        return stopping_ || failed_ ||
               (taken_ < submitted_ && slots_[taken_ % slots_.size()].state == State::filled);
      });
      if (stopping_ || failed_) return;
      Slot& slot = slots_[taken_ % slots_.size()];
      ++taken_;
      slot.state = State::compressing;
      lock.unlock();
      bool encoded = true;
      try {
        encoder.encode(slot.text, slot.packed);
      } catch (const std::bad_alloc&) {
        encoded = false;
      }
      lock.lock();
      slot.state = State::compressed;
      if (!encoded) failed_ = true;
      write_ready(lock);
      changed_.notify_all();
    }
  }

  // Writes the compressed chunks that are next in order, unless another
  // thread is at it already; called and returns with the lock held.
  void write_ready(std::unique_lock<std::mutex>& lock) {
    if (writing_) return;
    writing_ = true;
    while (!failed_ && written_ < submitted_) {
      Slot& slot = slots_[written_ % slots_.size()];
      if (slot.state != State::compressed) break;
      lock.unlock();
      const bool wrote = out_.write(slot.packed.data(), slot.packed.size());
      lock.lock();
      if (!wrote) {
        failed_ = true;
        break;
      }
      compressed_bytes_ += slot.packed.size();
      slot.state = State::free;
      ++written_;
      changed_.notify_all();
    }
    writing_ = false;
  }

  void stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

  ByteSink& out_;
  Compression compression_;
  int level_;
  ChunkEncoder inline_encoder_;  // without threads
  std::string current_;          // the chunk being filled
  Packed packed_;                // without threads: the chunk compressed

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::vector<std::thread> threads_;
  std::uint64_t submitted_ = 0;  // chunks handed on
  std::uint64_t taken_ = 0;      // chunks taken by a compressing thread
  std::uint64_t written_ = 0;    // chunks written to out_
  std::uint64_t compressed_bytes_ = 0;
  bool writing_ = false;
  bool failed_ = false;
  bool stopping_ = false;
};

CompressingSink::CompressingSink(ByteSink& out, Compression compression, int level,
                                 unsigned threads)
    : impl_(std::make_unique<Impl>(out, compression, level, threads)) {}

CompressingSink::~CompressingSink() = default;

bool CompressingSink::write(const char* data, std::size_t size) {
  return impl_->write(data, size);
}

bool CompressingSink::finish() {
  return impl_->finish();
}

std::uint64_t CompressingSink::compressed_bytes() const {
  return impl_->compressed_bytes();
}

}  // namespace gridsift
