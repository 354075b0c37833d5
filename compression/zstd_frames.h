// Zstd frames decoded on several threads at once, handed on in order.
//
// A zstd file written as many independent frames (gridsift's own output,
// pzstd's, or frames concatenated by cat) can be decoded a frame per thread.
// The frames are found by walking their headers and their blocks' headers,
// in order, by one decoding thread at a time, which then decodes the frame
// it found while the next thread looks for the next one: from a regular
// file each thread reads its own frame's bytes at their offsets, a piece at
// a time; from a stream the frame's bytes are read in order and kept for
// the thread. Each frame is decoded into a buffer of the size its header
// allows, and its text is handed on as it is decoded, so that the frame
// being read need not be whole first. The frames decoded ahead are bounded
// in bytes of text and of compressed data, so memory does not grow with
// the input; a frame too large for the bound, which holds more than the
// format's own frame header says, or that does not decode, is left to the
// one-thread streaming decoder from its first byte on, which then reads the
// rest of the input and says what is wrong where. So is a frame whose
// window needs more memory than the limit the streaming decoder has, which
// refuses it: a frame decoded here needs no window beyond its text, but
// the same file is read, or refused, on every number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gridsift {

// The memory the streaming decoder takes for a frame of window `window`
// (the window and the library's buffers); a window beyond what the library
// decodes at all counts as its size.
std::uint64_t zstd_window_need(std::uint64_t window);

class ZstdFrames {
 public:
  // Reads up to `size` compressed bytes into `data`, in order: how many
  // arrived, 0 at the end, -1 on a read error.
  using Fill = std::function<std::ptrdiff_t(char* data, std::size_t size)>;
  // Reads up to `size` compressed bytes at byte `offset` of the input, as
  // ByteSource::read_at; called by several threads at once.
  using ReadAt = std::function<std::ptrdiff_t(char* data, std::size_t size, std::uint64_t offset)>;

  // Decodes the compressed bytes `fill` gives, the first of them at
  // compressed byte `start`, on up to `threads` threads of its own: one at
  // first, and another whenever every one is busy and one more frame fits
  // within the bounds (fewer if not all can be started). A frame whose
  // window needs more than `memory_limit` is the streaming decoder's.
  ZstdFrames(Fill fill, std::uint64_t start, unsigned threads, std::uint64_t memory_limit);
  // Decodes the compressed bytes `read_at` gives from byte `start` on.
  ZstdFrames(ReadAt read_at, std::uint64_t start, unsigned threads, std::uint64_t memory_limit);
  ZstdFrames(const ZstdFrames&) = delete;
  ZstdFrames& operator=(const ZstdFrames&) = delete;
  ~ZstdFrames();

  // What read returns when the rest is for the streaming decoder: take it
  // with rest(), rest_start() and rest_read().
  static constexpr std::ptrdiff_t kHandOver = -2;

  // As ByteSource::read (-1 for a read error of `fill`), or kHandOver.
  // Called by one thread at a time.
  std::ptrdiff_t read(char* data, std::size_t size);

  // After kHandOver: the compressed bytes read from a stream and not
  // decoded, to be decoded before what `fill` gives next (none from a
  // file, which is read on at rest_start()); the compressed byte they start
  // at; and how many bytes of the text they decode to were handed on
  // already (of a frame that failed partway), to be passed over.
  std::string rest();
  std::uint64_t rest_start() const { return rest_start_; }
  std::uint64_t rest_read() const { return rest_read_; }

  // The bounds on the frames decoded ahead, in bytes of text and compressed
  // bytes kept from a stream together, and of the latter; a frame of more text than
  // kLargestText, or of more compressed bytes than kLargestFrame, is
  // decoded by the streaming decoder (a frame that large keeps no other
  // beside it within the bound, and the streaming decoder hands its text on
  // no later). With the run's own buffers they keep a run within 32 MiB.
  static constexpr std::size_t kDecodedAhead = std::size_t{16} << 20;
  static constexpr std::size_t kCompressedAhead = std::size_t{6} << 20;
  static constexpr std::size_t kLargestText = std::size_t{6} << 20;
  static constexpr std::size_t kLargestFrame = std::size_t{4} << 20;

 private:
  struct Buffer;
  struct Job;
  class Decoding;
  class StreamBytes;
  class FileBytes;
  // Starts the first decoding thread; false when it cannot be started.
  // More are started as frames are found (see work()), up to `threads`.
  bool start_first_thread(unsigned threads);
  // Whether another thread is to be started for the frames to come, the
  // last job taken holding `text` bytes of text and `compressed` bytes kept;
  // called with the lock held.
  bool wants_thread(std::size_t text, std::size_t compressed) const;
  void start_thread();
  void work();
  bool may_scan() const;
  // Whether a job of `text` bytes of text and `compressed` bytes kept fits
  // within the bounds beside the jobs being decoded and read, once the
  // buffers kept for later are let go if need be; called with the lock held.
  bool make_room(std::size_t text, std::size_t compressed);
  static bool make(Buffer& buffer, std::size_t size);
  bool decode(Job& job, Decoding& decoding);
  void publish(Job& job, std::size_t made);
  void hand_over_from_head(std::unique_lock<std::mutex>& lock);

  // The compressed input: one of the two.
  Fill fill_;
  ReadAt read_at_;
  std::uint64_t memory_limit_;

  // Used by the thread that scans (scanning_), one at a time.
  std::string scanned_;              // from a stream: bytes read, not yet a frame's job
  std::uint64_t scanned_start_ = 0;  // the compressed byte the next frame starts at
  bool input_ended_ = false;
  bool have_frame_ = false;      // a frame was found that did not fit yet:
  std::size_t frame_size_ = 0;   // its compressed bytes
  std::size_t frame_bound_ = 0;  // and the most text it can hold

  std::mutex mutex_;
  std::condition_variable work_;             // a frame can be looked for, or the threads stop
  std::condition_variable done_;             // a job was queued or made text, or no more will be
  std::deque<std::unique_ptr<Job>> jobs_;    // in input order; the first is being read
  std::vector<std::unique_ptr<Job>> spare_;  // read, to be used again
  std::size_t held_text_ = 0;                // bytes of all jobs' buffers, spare ones too
  std::size_t held_compressed_ = 0;
  unsigned max_jobs_ = 0;
  unsigned most_threads_ = 0;  // decoding threads to start at most
  unsigned idle_ = 0;          // threads waiting for a frame to look for
  unsigned starting_ = 0;      // threads being started
  bool scanning_ = false;      // a thread is looking for the next frame
  bool no_room_ = false;       // the frame found waits for a job to be read
  bool no_more_ = false;       // no frame is looked for any more: see the three below
  bool input_failed_ = false;
  bool hand_over_ = false;  // the frames after the last job are the streaming decoder's
  bool reader_waits_ = false;
  bool stopping_ = false;
  std::uint64_t rest_start_ = 0;
  std::uint64_t rest_read_ = 0;
  std::string rest_;
  std::vector<std::thread> threads_;
};

}  // namespace gridsift
