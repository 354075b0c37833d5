// Zstd frames decoded on several threads at once, handed on in order.
//
// A zstd file written as many independent frames (gridsift's own output,
// pzstd's, or frames concatenated by cat) can be decoded a frame per thread.
// The frames are found by walking their headers in the compressed bytes, read
// in order by the reading thread; each whole frame goes to a decoding thread,
// which decodes it in one piece into a buffer of the size its header allows.
// The frames decoded ahead are bounded in bytes, compressed and decoded, so
// memory does not grow with the input; a frame too large for the bound,
// which holds more than the format's own frame header says, or that does not
// decode, is left to the one-thread streaming decoder from its first byte
// on, which then reads the rest of the input and says what is wrong where.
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

class ZstdFrames {
 public:
  // Reads up to `size` compressed bytes into `data`, in order: how many
  // arrived, 0 at the end, -1 on a read error.
  using Fill = std::function<std::ptrdiff_t(char* data, std::size_t size)>;

  // Decodes the compressed bytes `fill` gives, the first of them at
  // compressed byte `start`, on up to `threads` threads of its own (fewer if
  // not all can be started).
  ZstdFrames(Fill fill, std::uint64_t start, unsigned threads);
  ZstdFrames(const ZstdFrames&) = delete;
  ZstdFrames& operator=(const ZstdFrames&) = delete;
  ~ZstdFrames();

  // What read returns when the rest is for the streaming decoder: take it
  // with rest() and rest_start().
  static constexpr std::ptrdiff_t kHandOver = -2;

  // As ByteSource::read (-1 for a read error of `fill`), or kHandOver.
  // Called by one thread at a time.
  std::ptrdiff_t read(char* data, std::size_t size);

  // After kHandOver: the compressed bytes read and not decoded, to be
  // decoded before what `fill` gives next, and the compressed byte they
  // start at.
  std::string rest();
  std::uint64_t rest_start() const { return rest_start_; }

  // The bounds on the frames decoded ahead, in bytes of text and of
  // compressed data, and on one frame's compressed bytes: a frame larger
  // than half kDecodedAhead or than kLargestFrame is decoded by the
  // streaming decoder.
  // With the run's own buffers they keep a run within 32 MiB.
  static constexpr std::size_t kDecodedAhead = std::size_t{12} << 20;
  static constexpr std::size_t kCompressedAhead = std::size_t{6} << 20;
  static constexpr std::size_t kLargestFrame = std::size_t{4} << 20;

 private:
  struct Job;
  bool start_threads(unsigned threads);
  void decode_jobs();
  void top_up();
  bool next_frame();
  void hand_over_from_head();

  Fill fill_;
  std::string scanned_;  // compressed bytes read, not yet a frame's job
  std::uint64_t scanned_start_ = 0;
  std::size_t frame_size_ = 0;   // the next frame found in scanned_, when nonzero
  std::size_t frame_bound_ = 0;  // and the most text it can hold
  bool input_ended_ = false;
  bool input_failed_ = false;
  bool hand_over_ = false;  // the frames after the last job are the streaming decoder's
  std::uint64_t rest_start_ = 0;
  std::string rest_;

  std::deque<std::unique_ptr<Job>> jobs_;    // in input order; the first is being read
  std::vector<std::unique_ptr<Job>> spare_;  // read, to be used again
  std::size_t decoded_ahead_ = 0;            // the jobs' bounds
  std::size_t compressed_ahead_ = 0;         // and compressed bytes
  unsigned max_jobs_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;  // a job was queued, or the threads stop
  std::condition_variable done_;  // a job was decoded
  std::deque<Job*> queued_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace gridsift
