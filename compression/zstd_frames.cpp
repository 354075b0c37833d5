#include "compression/zstd_frames.h"

// Built only with libzstd; without it, zstd input is refused before this
// would be used.
#ifdef GRIDSIFT_HAVE_ZSTD
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace gridsift {
namespace {

// Bytes read from the input at a time while looking for a frame's end.
constexpr std::size_t kReadBytes = std::size_t{1} << 18;
// The most text a compressed block holds (the format's Block_Maximum_Size).
constexpr std::size_t kBlockText = std::size_t{1} << 17;

std::uint64_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

struct FrameScan {
  enum Kind : std::uint8_t {
    whole,      // `size` bytes hold a frame of at most `bound` bytes of text
    need_more,  // the frame goes on past the bytes given
    other,      // not a frame this reader decodes ahead: the streaming decoder's
  };
  Kind kind = other;
  std::size_t size = 0;
  std::size_t bound = 0;
};

// The frame (or skippable frame) that `bytes` starts with, found by its
// header and its blocks' headers alone, as the zstd frame format lays them
// out. Anything unexpected (a dictionary, a reserved bit or block type, a
// frame larger than the bounds) is other: the streaming decoder takes it and
// says what is wrong.
FrameScan scan_frame(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint32_t kFrameMagic = 0xFD2FB528U;
  constexpr std::uint32_t kSkippableMagic = 0x184D2A50U;  // the low 4 bits are free
  FrameScan scan;
  if (size < 8) {
    scan.kind = FrameScan::need_more;
    return scan;
  }
  const auto magic = static_cast<std::uint32_t>(little_endian(bytes, 4));
  if ((magic & 0xFFFFFFF0U) == kSkippableMagic) {
    const std::uint64_t length = 8 + little_endian(bytes + 4, 4);
    if (length > ZstdFrames::kLargestFrame) return scan;
    scan.kind = length <= size ? FrameScan::whole : FrameScan::need_more;
    scan.size = static_cast<std::size_t>(length);
    return scan;
  }
  if (magic != kFrameMagic) return scan;
  const unsigned descriptor = bytes[4];
  const unsigned content_size_flag = descriptor >> 6;
  const bool single_segment = ((descriptor >> 5) & 1U) != 0;
  const bool reserved = ((descriptor >> 3) & 1U) != 0;
  const bool checksum = ((descriptor >> 2) & 1U) != 0;
  const unsigned dictionary_flag = descriptor & 3U;
  if (reserved || dictionary_flag != 0) return scan;
  const std::size_t content_size_bytes[] = {single_segment ? 1U : 0U, 2, 4, 8};
  const std::size_t field = content_size_bytes[content_size_flag];
  std::size_t at = 5 + (single_segment ? 0 : 1);
  if (at + field > size) {
    scan.kind = FrameScan::need_more;
    return scan;
  }
  const bool content_size_known = field > 0;
  std::uint64_t content_size = little_endian(bytes + at, field);
  if (field == 2) content_size += 256;
  // A frame that says it is large (as a whole file compressed at once) is
  // known to be the streaming decoder's before its blocks are read.
  if (content_size_known && content_size > ZstdFrames::kDecodedAhead / 2) return scan;
  at += field;
  std::uint64_t bound = 0;
  for (bool last = false; !last;) {
    if (at + 3 > size) {
      scan.kind = FrameScan::need_more;
      return scan;
    }
    const std::uint64_t header = little_endian(bytes + at, 3);
    last = (header & 1U) != 0;
    const unsigned type = (header >> 1) & 3U;
    const std::uint64_t block_size = header >> 3;
    if (type == 3 || block_size > kBlockText) return scan;
    // Raw and RLE blocks hold block_size bytes of text; a compressed block
    // holds at most a block's worth.
    bound += type == 2 ? kBlockText : block_size;
    at += 3 + (type == 1 ? 1 : block_size);
    if (at > ZstdFrames::kLargestFrame) return scan;
    if (!content_size_known && bound > ZstdFrames::kDecodedAhead / 2) return scan;
  }
  at += checksum ? 4 : 0;
  if (content_size_known) bound = content_size;
  // A frame of more than half the bound is never decoded beside another, so
  // decoding it whole first would only delay its text: it is read as a
  // stream, as are the frames after it.
  if (bound > ZstdFrames::kDecodedAhead / 2) return scan;
  if (at > size) {
    scan.kind = FrameScan::need_more;
    return scan;
  }
  scan.kind = FrameScan::whole;
  scan.size = at;
  scan.bound = static_cast<std::size_t>(bound);
  return scan;
}

}  // namespace

// One frame's compressed bytes, and its text once decoded.
struct ZstdFrames::Job {
  std::string compressed;
  std::uint64_t start = 0;  // compressed byte of the first
  std::size_t bound = 0;
  std::unique_ptr<char[]> text;
  std::size_t capacity = 0;  // of text
  std::size_t text_size = 0;
  std::size_t taken = 0;  // text handed on
  bool decoded = false;
  bool failed = false;
};

ZstdFrames::ZstdFrames(Fill fill, std::uint64_t start, unsigned threads)
    : fill_(std::move(fill)), scanned_start_(start) {
  if (!start_threads(threads)) {
    // No thread to decode on: everything is the streaming decoder's.
    hand_over_ = true;
  }
}

ZstdFrames::~ZstdFrames() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool ZstdFrames::start_threads(unsigned threads) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { decode_jobs(); });
  } catch (const std::system_error&) {
    // As many as could be started.
  }
  // The job being read, and one being decoded on each thread.
  max_jobs_ = static_cast<unsigned>(threads_.size()) + 1;
  return !threads_.empty();
}

void ZstdFrames::decode_jobs() {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  for (;;) {
    Job* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
      if (stopping_) break;
      job = queued_.front();
      queued_.pop_front();
    }
    // A frame that cannot be decoded here (no memory, damage) is the
    // streaming decoder's, which says why.
    bool failed = context == nullptr || job->capacity < job->bound;
    if (!failed) {
      const std::size_t made = ZSTD_decompressDCtx(context, job->text.get(), job->bound,
                                                   job->compressed.data(), job->compressed.size());
      failed = ZSTD_isError(made) != 0U;
      if (!failed) job->text_size = made;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      job->decoded = true;
      job->failed = failed;
    }
    done_.notify_all();
  }
  ZSTD_freeDCtx(context);
}

bool ZstdFrames::next_frame() {
  for (;;) {
    const FrameScan scan =
        scan_frame(reinterpret_cast<const unsigned char*>(scanned_.data()), scanned_.size());
    if (scan.kind == FrameScan::whole) {
      frame_size_ = scan.size;
      frame_bound_ = scan.bound;
      return true;
    }
    if (scan.kind == FrameScan::other || input_ended_) {
      // Something else, or a frame cut short: the streaming decoder's.
      if (!(input_ended_ && scanned_.empty())) hand_over_ = true;
      return false;
    }
    const std::size_t had = scanned_.size();
    scanned_.resize(had + kReadBytes);
    const std::ptrdiff_t got = fill_(scanned_.data() + had, kReadBytes);
    scanned_.resize(had + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
    if (got < 0) {
      input_failed_ = true;
      return false;
    }
    if (got == 0) input_ended_ = true;
  }
}

void ZstdFrames::top_up() {
  while (!hand_over_ && !input_failed_ && jobs_.size() < max_jobs_) {
    if (frame_size_ == 0 && !next_frame()) return;
    const bool fits = decoded_ahead_ + frame_bound_ <= kDecodedAhead &&
                      compressed_ahead_ + frame_size_ <= kCompressedAhead;
    if (!fits && !jobs_.empty()) return;
    // Jobs and their buffers are used again, taken on this thread, so that
    // the memory is the same few blocks all along rather than blocks
    // freed and taken anew on every thread.
    std::unique_ptr<Job> job;
    if (spare_.empty()) {
      job = std::make_unique<Job>();
    } else {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
    if (job->capacity < frame_bound_) {
      job->text.reset();
      job->text.reset(new (std::nothrow) char[frame_bound_]);
      job->capacity = job->text ? frame_bound_ : 0;
    }
    job->compressed.assign(scanned_, 0, frame_size_);
    job->start = scanned_start_;
    job->bound = frame_bound_;
    job->text_size = job->taken = 0;
    job->decoded = job->failed = false;
    scanned_.erase(0, frame_size_);
    scanned_start_ += frame_size_;
    decoded_ahead_ += frame_bound_;
    compressed_ahead_ += frame_size_;
    frame_size_ = frame_bound_ = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queued_.push_back(job.get());
    }
    work_.notify_one();
    jobs_.push_back(std::move(job));
  }
}

void ZstdFrames::hand_over_from_head() {
  // The threads may still be decoding the jobs after the head: the bytes
  // are theirs until they are done.
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] {
    return std::all_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->decoded; });
  });
  lock.unlock();
  rest_start_ = jobs_.front()->start;
  for (const auto& job : jobs_) rest_ += job->compressed;
  jobs_.clear();
  hand_over_ = true;
}

std::ptrdiff_t ZstdFrames::read(char* data, std::size_t size) {
  for (;;) {
    top_up();
    if (jobs_.empty()) {
      if (input_failed_) return -1;
      if (!hand_over_) return 0;
      // Bytes of jobs handed over come first (a job is never empty).
      if (rest_.empty()) rest_start_ = scanned_start_;
      rest_ += scanned_;
      scanned_.clear();
      return kHandOver;
    }
    Job& head = *jobs_.front();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&head] { return head.decoded; });
    }
    if (head.failed) {
      hand_over_from_head();
      continue;
    }
    if (head.taken < head.text_size) {
      const std::size_t count = std::min(size, head.text_size - head.taken);
      std::memcpy(data, head.text.get() + head.taken, count);
      head.taken += count;
      return static_cast<std::ptrdiff_t>(count);
    }
    decoded_ahead_ -= head.bound;
    compressed_ahead_ -= head.compressed.size();
    spare_.push_back(std::move(jobs_.front()));
    jobs_.pop_front();
  }
}

std::string ZstdFrames::rest() {
  return std::move(rest_);
}

}  // namespace gridsift
#endif
