#include "compression/zstd_frames.h"

// Built only with libzstd; without it, zstd input is refused before this
// would be used.
#ifdef GRIDSIFT_HAVE_ZSTD
// For ZSTD_d_stableOutBuffer: the text is decoded straight into the job's
// buffer, which then serves as the frame's window, so that no thread holds
// a window of its own.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace gridsift {
namespace {

// Bytes read from a stream at a time while looking for a frame's end.
constexpr std::size_t kReadBytes = std::size_t{1} << 18;
// Compressed bytes decoded at a time, after which the text made so far is
// handed on: about three blocks' worth of text.
constexpr std::size_t kPiece = std::size_t{1} << 17;
// The most text a compressed block holds (the format's Block_Maximum_Size).
constexpr std::size_t kBlockText = std::size_t{1} << 17;

#ifdef __linux__
// A buffer of at least this size is mapped in pages of this size where the
// system gives them: a frame's text is written once into fresh memory, and
// in a virtual machine a fault for each small page costs more than
// decoding the page.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
#endif

// Lets go of a buffer taken with new[], or mapped (`mapped` bytes).
struct FreeBuffer {
  std::size_t mapped = 0;
  void operator()(char* data) const {
#ifdef __linux__
    if (mapped > 0) {
      ::munmap(data, mapped);
      return;
    }
#endif
    delete[] data;
  }
};

// The bytes a buffer for `size` bytes takes.
std::size_t room_for(std::size_t size) {
#ifdef __linux__
  if (size >= kHugePage) return (size + kHugePage - 1) / kHugePage * kHugePage;
#endif
  return size;
}

std::uint64_t little_endian(const unsigned char* bytes, std::size_t count) {
  std::uint64_t value = 0;
  for (std::size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// Reads `size` bytes at `offset`; false when they cannot all be read.
bool read_exactly_at(const ZstdFrames::ReadAt& read_at, char* data, std::size_t size,
                     std::uint64_t offset) {
  while (size > 0) {
    const std::ptrdiff_t got = read_at(data, size, offset);
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The bytes of the frame being looked at, from its first on.
class FrameBytes {
 public:
  virtual ~FrameBytes() = default;
  // `count` bytes from byte `at` of the frame on; null when the input ends
  // before them, or when they cannot be read (then failed()).
  virtual const unsigned char* get(std::size_t at, std::size_t count) = 0;
  bool failed() const { return failed_; }

 protected:
  bool failed_ = false;
};

struct FrameScan {
  enum Kind : std::uint8_t {
    frame,      // `size` bytes hold a frame of at most `bound` bytes of text
    skippable,  // `size` bytes hold a skippable frame
    end,        // the input ends where the frame would start
    failed,     // the input could not be read
    other,      // not a frame this reader decodes ahead: the streaming decoder's
  };
  Kind kind = other;
  std::size_t size = 0;
  std::size_t bound = 0;
};

// The frame (or skippable frame) that `bytes` starts with, found by its
// header and its blocks' headers alone, as the zstd frame format lays them
// out. Anything unexpected (a dictionary, a reserved bit or block type, a
// frame larger than the bounds, a window whose need is beyond
// `memory_limit`, or cut short) is other: the streaming decoder takes it and
// says what is wrong.
FrameScan scan_frame(FrameBytes& bytes, std::uint64_t memory_limit) {
  constexpr std::uint32_t kFrameMagic = 0xFD2FB528U;
  constexpr std::uint32_t kSkippableMagic = 0x184D2A50U;  // the low 4 bits are free
  FrameScan scan;
  const auto missing = [&bytes, &scan] {
    scan.kind = bytes.failed() ? FrameScan::failed : FrameScan::other;
    return scan;
  };
  if (bytes.get(0, 1) == nullptr) {
    scan.kind = bytes.failed() ? FrameScan::failed : FrameScan::end;
    return scan;
  }
  // The shortest frame header and block header, or skippable frame.
  const unsigned char* head = bytes.get(0, 8);
  if (head == nullptr) return missing();
  const auto magic = static_cast<std::uint32_t>(little_endian(head, 4));
  if ((magic & 0xFFFFFFF0U) == kSkippableMagic) {
    const std::uint64_t length = 8 + little_endian(head + 4, 4);
    if (length > ZstdFrames::kLargestFrame) return scan;
    if (bytes.get(static_cast<std::size_t>(length) - 1, 1) == nullptr) return missing();
    scan.kind = FrameScan::skippable;
    scan.size = static_cast<std::size_t>(length);
    return scan;
  }
  if (magic != kFrameMagic) return scan;
  const unsigned descriptor = head[4];
  // Taken now: the next get may reuse or move the bytes `head` points to.
  const unsigned window_descriptor = head[5];
  const unsigned content_size_flag = descriptor >> 6;
  const bool single_segment = ((descriptor >> 5) & 1U) != 0;
  const bool reserved = ((descriptor >> 3) & 1U) != 0;
  const bool checksum = ((descriptor >> 2) & 1U) != 0;
  const unsigned dictionary_flag = descriptor & 3U;
  if (reserved || dictionary_flag != 0) return scan;
  const std::size_t content_size_bytes[] = {single_segment ? 1U : 0U, 2, 4, 8};
  const std::size_t field = content_size_bytes[content_size_flag];
  std::size_t at = 5 + (single_segment ? 0 : 1);
  const bool content_size_known = field > 0;
  std::uint64_t content_size = 0;
  if (content_size_known) {
    const unsigned char* size_bytes = bytes.get(at, field);
    if (size_bytes == nullptr) return missing();
    content_size = little_endian(size_bytes, field);
    if (field == 2) content_size += 256;
  }
  // A frame that says it is large (as a whole file compressed at once) is
  // known to be the streaming decoder's before its blocks are read.
  if (content_size > ZstdFrames::kLargestText) return scan;
  // The frame is decoded here into a buffer of its text's size, whatever
  // its window; but a window beyond the limit is refused as the streaming
  // decoder refuses it, on any number of threads.
  std::uint64_t window = content_size;
  if (!single_segment) {
    const unsigned exponent = 10 + (window_descriptor >> 3U);
    window = (std::uint64_t{1} << exponent) +
             (std::uint64_t{1} << exponent) / 8 * (window_descriptor & 7U);
  }
  if (zstd_window_need(window) > memory_limit) return scan;
  at += field;
  std::uint64_t bound = 0;
  for (bool last = false; !last;) {
    const unsigned char* block = bytes.get(at, 3);
    if (block == nullptr) return missing();
    const std::uint64_t header = little_endian(block, 3);
    last = (header & 1U) != 0;
    const unsigned type = (header >> 1) & 3U;
    const std::uint64_t block_size = header >> 3;
    if (type == 3 || block_size > kBlockText) return scan;
    // Raw and RLE blocks hold block_size bytes of text; a compressed block
    // holds at most a block's worth.
    bound += type == 2 ? kBlockText : block_size;
    at += 3 + (type == 1 ? 1 : block_size);
    if (at > ZstdFrames::kLargestFrame) return scan;
    if (!content_size_known && bound > ZstdFrames::kLargestText) return scan;
  }
  at += checksum ? 4 : 0;
  if (bytes.get(at - 1, 1) == nullptr) return missing();
  scan.kind = FrameScan::frame;
  scan.size = at;
  scan.bound = static_cast<std::size_t>(content_size_known ? content_size : bound);
  return scan;
}

}  // namespace

std::uint64_t zstd_window_need(std::uint64_t window) {
  const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
  if (window > (std::uint64_t{1} << bounds.upperBound)) return window;
  return ZSTD_estimateDStreamSize(static_cast<std::size_t>(window));
}

// Bytes a job holds, kept from job to job.
struct ZstdFrames::Buffer {
  std::unique_ptr<char, FreeBuffer> data;
  std::size_t capacity = 0;
};

// A frame's text and where its compressed bytes are.
struct ZstdFrames::Job {
  std::uint64_t start = 0;  // compressed byte of the first
  std::size_t size = 0;     // compressed bytes
  Buffer compressed;        // from a stream: the bytes themselves
  std::size_t bound = 0;
  Buffer text;
  std::size_t made = 0;   // text decoded
  std::size_t taken = 0;  // text handed on (by the reading thread alone)
  bool decoded = false;   // or failed: made stays as it is
  bool failed = false;
};

// What a decoding thread keeps from frame to frame.
class ZstdFrames::Decoding {
 public:
  Decoding() : context_(ZSTD_createDCtx()) {
    // The window was judged by scan_frame, not by the library's default.
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    if (context_ != nullptr &&
        (ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_stableOutBuffer, 1)) != 0U ||
         ZSTD_isError(ZSTD_DCtx_setParameter(context_, ZSTD_d_windowLogMax, bounds.upperBound)) !=
             0U)) {
      ZSTD_freeDCtx(context_);
      context_ = nullptr;
    }
  }
  Decoding(const Decoding&) = delete;
  Decoding& operator=(const Decoding&) = delete;
  ~Decoding() { ZSTD_freeDCtx(context_); }

  ZSTD_DCtx* context() const { return context_; }
  // A piece of a file's compressed bytes; null when it cannot be had.
  char* piece() {
    if (!piece_) piece_.reset(new (std::nothrow) char[kPiece]);
    return piece_.get();
  }

 private:
  ZSTD_DCtx* context_;
  std::unique_ptr<char[]> piece_;
};

// A stream's bytes, read in order into scanned_ as they are looked at.
class ZstdFrames::StreamBytes : public FrameBytes {
 public:
  explicit StreamBytes(ZstdFrames& frames) : frames_(frames) {}
  const unsigned char* get(std::size_t at, std::size_t count) override {
    std::string& scanned = frames_.scanned_;
    while (scanned.size() < at + count) {
      if (frames_.input_ended_ || failed_) return nullptr;
      const std::size_t had = scanned.size();
      scanned.resize(had + kReadBytes);
      const std::ptrdiff_t got = frames_.fill_(&scanned[had], kReadBytes);
      scanned.resize(had + static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0)));
      if (got < 0) failed_ = true;
      if (got == 0) frames_.input_ended_ = true;
    }
    return reinterpret_cast<const unsigned char*>(scanned.data()) + at;
  }

 private:
  ZstdFrames& frames_;
};

// A file's bytes, read at their offsets a few at a time: only the headers
// are read here, each thread reads its frame's bytes itself.
class ZstdFrames::FileBytes : public FrameBytes {
 public:
  explicit FileBytes(ZstdFrames& frames) : frames_(frames) {}
  const unsigned char* get(std::size_t at, std::size_t count) override {
    if (count > sizeof bytes_ || failed_) return nullptr;
    char* const data = reinterpret_cast<char*>(bytes_);
    std::uint64_t offset = frames_.scanned_start_ + at;
    for (std::size_t have = 0; have < count;) {
      const std::ptrdiff_t got = frames_.read_at_(data + have, count - have, offset);
      if (got <= 0) {
        failed_ = got < 0;
        return nullptr;
      }
      have += static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return bytes_;
  }

 private:
  ZstdFrames& frames_;
  unsigned char bytes_[8] = {};
};

ZstdFrames::ZstdFrames(Fill fill, std::uint64_t start, unsigned threads, std::uint64_t memory_limit)
    : fill_(std::move(fill)), memory_limit_(memory_limit), scanned_start_(start) {
  if (!start_first_thread(threads)) {
    // No thread to decode on: everything is the streaming decoder's.
    no_more_ = hand_over_ = true;
  }
}

ZstdFrames::ZstdFrames(ReadAt read_at, std::uint64_t start, unsigned threads,
                       std::uint64_t memory_limit)
    : read_at_(std::move(read_at)), memory_limit_(memory_limit), scanned_start_(start) {
  if (!start_first_thread(threads)) no_more_ = hand_over_ = true;
}

ZstdFrames::~ZstdFrames() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    // A thread being started joins the others first.
    done_.wait(lock, [this] { return starting_ == 0; });
  }
  work_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

bool ZstdFrames::start_first_thread(unsigned threads) {
  most_threads_ = std::max(threads, 1U);
  // The job being read, and one being decoded on each thread.
  max_jobs_ = most_threads_ + 1;
  // Room for every thread, so that adding one never fails halfway.
  threads_.reserve(most_threads_);
  // Started as the others are: the thread may start the next one at once.
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++starting_;
  }
  start_thread();
  const std::lock_guard<std::mutex> lock(mutex_);
  return !threads_.empty();
}

bool ZstdFrames::wants_thread(std::size_t text, std::size_t compressed) const {
  if (stopping_ || idle_ > 0 || starting_ > 0 || threads_.size() >= most_threads_) return false;
  std::size_t jobs_text = 0;
  std::size_t jobs_compressed = 0;
  for (const auto& job : jobs_) {
    jobs_text += job->text.capacity;
    jobs_compressed += job->compressed.capacity;
  }
  return jobs_text + jobs_compressed + text + compressed <= kDecodedAhead &&
         jobs_compressed + compressed <= kCompressedAhead;
}

// Counted in starting_ by the caller, so that no other thread is started
// meanwhile and the threads are not joined before it is among them.
void ZstdFrames::start_thread() {
  std::thread thread;
  try {
    thread = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // The threads there are go on alone.
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (thread.joinable()) {
    threads_.push_back(std::move(thread));  // within the room reserved
  } else {
    most_threads_ = static_cast<unsigned>(threads_.size());
  }
  --starting_;
  done_.notify_all();
}

bool ZstdFrames::may_scan() const {
  return !scanning_ && !no_more_ && !no_room_ && jobs_.size() < max_jobs_;
}

// Each thread in turn looks for the next frame, takes it as a job once it
// fits within the bounds, and decodes it while the next thread looks on.
void ZstdFrames::work() {
  Decoding decoding;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [this] { return stopping_ || may_scan(); });
    --idle_;
    if (stopping_) break;
    scanning_ = true;
    if (!have_frame_) {
      lock.unlock();
      FrameScan scan;
      try {
        if (read_at_) {
          FileBytes bytes(*this);
          scan = scan_frame(bytes, memory_limit_);
        } else {
          StreamBytes bytes(*this);
          scan = scan_frame(bytes, memory_limit_);
        }
      } catch (const std::bad_alloc&) {
        scan.kind = FrameScan::other;  // the streaming decoder says whether it can go on
      }
      if (scan.kind == FrameScan::skippable) {
        if (!read_at_) scanned_.erase(0, scan.size);
        scanned_start_ += scan.size;
      }
      lock.lock();
      if (scan.kind == FrameScan::frame) {
        have_frame_ = true;
        frame_size_ = scan.size;
        frame_bound_ = scan.bound;
      } else if (scan.kind != FrameScan::skippable) {
        no_more_ = true;
        input_failed_ = scan.kind == FrameScan::failed;
        hand_over_ = scan.kind == FrameScan::other;
      }
      if (!have_frame_) {
        scanning_ = false;
        done_.notify_all();
        continue;
      }
    }
    const std::size_t kept = read_at_ ? 0 : frame_size_;
    const std::size_t text_room = room_for(frame_bound_);
    if (!make_room(text_room, kept)) {
      no_room_ = true;  // until the reading thread is done with a job
      scanning_ = false;
      continue;
    }
    // Jobs and their buffers are used again, so that the memory is the same
    // few blocks all along rather than blocks freed and taken anew.
    std::unique_ptr<Job> job;
    if (spare_.empty()) {
      job.reset(new (std::nothrow) Job());
    } else {
      job = std::move(spare_.back());
      spare_.pop_back();
    }
    // The buffers' bytes are counted before they are taken, outside the lock.
    Buffer* const grown[] = {
        job && (job->text.capacity < frame_bound_ || !job->text.data) ? &job->text : nullptr,
        job && job->compressed.capacity < kept ? &job->compressed : nullptr};
    if (grown[0] != nullptr) held_text_ += text_room - job->text.capacity;
    if (grown[1] != nullptr) held_compressed_ += kept - job->compressed.capacity;
    lock.unlock();
    bool ready = job != nullptr;
    if (ready) {
      ready = (grown[0] == nullptr || make(*grown[0], frame_bound_)) &&
              (grown[1] == nullptr || make(*grown[1], kept));
      job->start = scanned_start_;
      job->size = frame_size_;
      job->bound = frame_bound_;
      job->made = job->taken = 0;
      job->decoded = job->failed = false;
      if (ready && !read_at_) {
        std::memcpy(job->compressed.data.get(), scanned_.data(), frame_size_);
        scanned_.erase(0, frame_size_);
      }
    }
    lock.lock();
    if (!ready) {
      // No memory for the job: the streaming decoder takes it from here.
      if (job) {
        if (!job->text.data) held_text_ -= text_room;
        if (kept > 0 && !job->compressed.data) held_compressed_ -= kept;
        spare_.push_back(std::move(job));
      }
      no_more_ = hand_over_ = true;
      scanning_ = false;
      done_.notify_all();
      continue;
    }
    scanned_start_ += frame_size_;
    have_frame_ = false;
    Job& taken = *job;
    jobs_.push_back(std::move(job));
    scanning_ = false;
    // One more thread only when every thread is busy and another frame of
    // this size fits within the bounds beside those decoded ahead: threads
    // that could only wait for room would take processors from the run's
    // other work, and each would hold its decoder's memory.
    const bool another = wants_thread(text_room, kept);
    if (another) ++starting_;
    work_.notify_one();  // the next frame can be looked for
    if (reader_waits_) done_.notify_all();
    lock.unlock();
    if (another) start_thread();
    const bool decoded = decode(taken, decoding);
    lock.lock();
    taken.decoded = true;
    taken.failed = !decoded;
    if (reader_waits_) done_.notify_all();
  }
}

bool ZstdFrames::make_room(std::size_t text, std::size_t compressed) {
  const auto within = [this, text, compressed] {
    const Job* const next = spare_.empty() ? nullptr : spare_.back().get();
    const std::size_t has_text = next != nullptr ? next->text.capacity : 0;
    const std::size_t has_compressed = next != nullptr ? next->compressed.capacity : 0;
    const std::size_t held_text = held_text_ + (has_text < text ? text - has_text : 0);
    const std::size_t held_compressed =
        held_compressed_ + (has_compressed < compressed ? compressed - has_compressed : 0);
    // The compressed bytes kept from a stream count against the text's
    // bound too: a stream's run holds no more than a file's.
    return held_text + held_compressed <= kDecodedAhead && held_compressed <= kCompressedAhead;
  };
  if (within()) return true;
  // Buffers kept for jobs to come, which may be of other sizes, go first.
  for (const auto& spare : spare_) {
    held_text_ -= spare->text.capacity;
    held_compressed_ -= spare->compressed.capacity;
    spare->text = Buffer();
    spare->compressed = Buffer();
  }
  return within() || jobs_.empty();
}

bool ZstdFrames::make(Buffer& buffer, std::size_t size) {
  buffer.data.reset();
  buffer.capacity = 0;
#ifdef __linux__
  if (size >= kHugePage) {
    // Mapped with a page's worth more, to start it at a page's edge.
    const std::size_t room = room_for(size);
    void* const mapped = ::mmap(nullptr, room + kHugePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    char* const base = static_cast<char*>(mapped);
    const std::size_t lead =
        (kHugePage - reinterpret_cast<std::uintptr_t>(mapped) % kHugePage) % kHugePage;
    char* const start = base + lead;
    if (lead > 0) ::munmap(base, lead);
    if (lead < kHugePage) ::munmap(start + room, kHugePage - lead);
    // Only advice: small pages do as well, a little slower.
    (void)::madvise(start, room, MADV_HUGEPAGE);
    buffer.data = std::unique_ptr<char, FreeBuffer>(start, FreeBuffer{room});
    buffer.capacity = room;
    return true;
  }
#endif
  // Never empty, so that an empty frame's text has somewhere to go.
  buffer.data.reset(new (std::nothrow) char[std::max<std::size_t>(size, 1)]);
  buffer.capacity = buffer.data ? size : 0;
  return buffer.data != nullptr;
}

void ZstdFrames::publish(Job& job, std::size_t made) {
  const std::lock_guard<std::mutex> lock(mutex_);
  job.made = made;
  // Only the frame being read has text the reading thread waits for: waking
  // it for the others' would have it look in vain, and it is the thread
  // that feeds every worker.
  if (reader_waits_ && jobs_.front().get() == &job) done_.notify_all();
}

// Decodes the job's frame a piece at a time, handing its text on as it is
// made. False when it cannot be decoded here (no memory, damage, more text
// than its header allows): the streaming decoder then says why.
bool ZstdFrames::decode(Job& job, Decoding& decoding) {
  ZSTD_DCtx* const context = decoding.context();
  char* const piece = read_at_ ? decoding.piece() : nullptr;
  if (context == nullptr || (read_at_ && piece == nullptr)) {
    return false;
  }
  ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
  ZSTD_outBuffer out{job.text.data.get(), job.bound, 0};
  bool ended = false;
  for (std::size_t used = 0; used < job.size;) {
    const std::size_t count = std::min(kPiece, job.size - used);
    const char* bytes = job.compressed.data.get() + (read_at_ ? 0 : used);
    if (read_at_) {
      if (!read_exactly_at(read_at_, piece, count, job.start + used)) return false;
      bytes = piece;
    }
    used += count;
    ZSTD_inBuffer in{bytes, count, 0};
    while (in.pos < in.size) {
      const std::size_t in_before = in.pos;
      const std::size_t out_before = out.pos;
      const std::size_t status = ZSTD_decompressStream(context, &out, &in);
      if (ZSTD_isError(status) != 0U) return false;
      // The frame's end, before its last byte: not the frame its headers said.
      if (status == 0 && (in.pos < in.size || used < job.size)) return false;
      // No room left for the text: more of it than the header allows.
      if (in.pos == in_before && out.pos == out_before) return false;
      if (out.pos > out_before) publish(job, out.pos);
      ended = status == 0;
    }
  }
  return ended;
}

void ZstdFrames::hand_over_from_head(std::unique_lock<std::mutex>& lock) {
  // No frame is looked for any more, and the threads may still be decoding
  // the jobs after the head: the bytes are theirs until they are done.
  no_more_ = true;
  reader_waits_ = true;
  done_.wait(lock, [this] {
    return !scanning_ &&
           std::all_of(jobs_.begin(), jobs_.end(), [](const auto& job) { return job->decoded; });
  });
  reader_waits_ = false;
  const Job& head = *jobs_.front();
  rest_start_ = head.start;
  rest_read_ = head.taken;
  if (!read_at_) {
    for (const auto& job : jobs_) rest_.append(job->compressed.data.get(), job->size);
    rest_ += scanned_;
    scanned_.clear();
  }
  jobs_.clear();
  hand_over_ = true;
}

std::ptrdiff_t ZstdFrames::read(char* data, std::size_t size) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      if (!no_more_) {
        reader_waits_ = true;
        done_.wait(lock);
        reader_waits_ = false;
        continue;
      }
      // No thread looks at the input any more.
      if (input_failed_) return -1;
      if (!hand_over_) return 0;
      rest_start_ = scanned_start_;
      rest_ = std::move(scanned_);
      scanned_.clear();
      return kHandOver;
    }
    Job& head = *jobs_.front();
    if (head.taken < head.made) {
      const std::size_t count = std::min(size, head.made - head.taken);
      const char* const text = head.text.data.get() + head.taken;
      lock.unlock();
      // The text up to made is written and stays as it is.
      std::memcpy(data, text, count);
      head.taken += count;
      return static_cast<std::ptrdiff_t>(count);
    }
    if (!head.decoded) {
      reader_waits_ = true;
      done_.wait(lock);
      reader_waits_ = false;
      continue;
    }
    if (head.failed) {
      hand_over_from_head(lock);
      return kHandOver;
    }
    spare_.push_back(std::move(jobs_.front()));
    jobs_.pop_front();
    no_room_ = false;
    work_.notify_one();
  }
}

std::string ZstdFrames::rest() {
  return std::move(rest_);
}

}  // namespace gridsift
#endif
