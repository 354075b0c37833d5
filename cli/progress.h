// A progress line on a terminal for runs that take a while.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace gridsift {

// The progress line, without line end or carriage return. With the input's
// size known (total_bytes > 0): "gridsift: 1.2 GB of 3.4 GB (35 %), 410 MB/s";
// without it: "gridsift: 5.1 M lines, 1.2 GB, 410 MB/s". Sizes are in decimal
// units with three digits at most before the point; the percentage is
// rounded down and never above 100; the rate is bytes over `seconds` (0 B/s
// when no time has passed).
std::string format_progress(std::uint64_t bytes, std::uint64_t total_bytes, std::uint64_t lines,
                            double seconds);

// The progress line of many grids: "gridsift: 12 of 40 grids, " and
// format_progress's line without its "gridsift: ".
std::string format_grids_progress(std::uint64_t grids, std::uint64_t total_grids,
                                  std::uint64_t bytes, std::uint64_t total_bytes,
                                  std::uint64_t lines, double seconds);

// Shows format_progress (format_grids_progress when `total_grids` > 0) on
// `terminal` while work goes on: nothing during the
// first `delay`, then one line redrawn in place (with '\r') every `interval`,
// erased by finish(). The drawing happens on a thread of its own, so that the
// workers only add to two counters. With a null `terminal` (standard error is
// no terminal) it starts no thread and never writes.
class ProgressMeter {
 public:
  ProgressMeter(std::uint64_t total_bytes, std::ostream* terminal,
                std::chrono::milliseconds delay = std::chrono::seconds(1),
                std::chrono::milliseconds interval = std::chrono::milliseconds(250),
                std::uint64_t total_grids = 0);
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;
  ~ProgressMeter();

  // Counts `bytes` more of the input done, holding `lines` more lines (0 when
  // the caller does not count them). Safe from any thread; two relaxed atomic
  // additions, so it may be called for every block.
  void advance(std::uint64_t bytes, std::uint64_t lines) noexcept {
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
    lines_.fetch_add(lines, std::memory_order_relaxed);
  }

  // Counts one more grid done. Safe from any thread.
  void grid_done() noexcept { grids_.fetch_add(1, std::memory_order_relaxed); }

  // Erases the line if one is drawn and calls `write` before it is drawn
  // again: messages from runs that go on meanwhile. Safe from any thread.
  template <class Write>
  void write_between(Write&& write) {
    const std::lock_guard<std::mutex> lock(mutex_);
    erase_line();
    write();
  }

  // Stops drawing and erases the line if one was drawn. Call it before
  // anything else is written to the terminal; later calls do nothing.
  void finish();

 private:
  void draw_until_finished(std::chrono::milliseconds delay, std::chrono::milliseconds interval);
  void erase_line();  // with mutex_ held, or once the drawer is joined

  const std::uint64_t total_bytes_;
  const std::uint64_t total_grids_;
  std::ostream* const terminal_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> lines_{0};
  std::atomic<std::uint64_t> grids_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::size_t drawn_length_ = 0;  // written by the drawing thread until it is joined
  std::thread drawer_;
};

}  // namespace gridsift
