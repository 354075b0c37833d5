#include "cli/progress.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string_view>
#include <system_error>

#include "cli/interruption.h"

namespace gridsift {
namespace {

// `count` in decimal units: its number ("1.2", "410", "999") and prefix
// ("G", "M", ""), three digits at most before the point. Computed in tenths,
// rounded down, so that no rounding shows "1000".
struct Scaled {
  std::string number;
  const char* prefix;
};

Scaled scaled(std::uint64_t count) {
  static const char* const kPrefixes[] = {"", "k", "M", "G", "T", "P", "E"};
  if (count < 1000) return {std::to_string(count), kPrefixes[0]};
  std::size_t prefix = 1;
  std::uint64_t divisor = 100;  // 1000 / 10: the count in tenths of a k
  while (count / divisor >= 10000 && prefix + 1 < std::size(kPrefixes)) {
    divisor *= 1000;
    ++prefix;
  }
  const std::uint64_t tenths = count / divisor;
  if (tenths >= 1000) return {std::to_string(tenths / 10), kPrefixes[prefix]};
  return {std::to_string(tenths / 10) + "." + std::to_string(tenths % 10), kPrefixes[prefix]};
}

std::string bytes_text(std::uint64_t bytes) {
  const Scaled shown = scaled(bytes);
  return shown.number + " " + shown.prefix + "B";
}

std::string lines_text(std::uint64_t lines) {
  const Scaled shown = scaled(lines);
  return shown.number + " " + shown.prefix + (*shown.prefix != '\0' ? " " : "") + "lines";
}

}  // namespace

std::string format_progress(std::uint64_t bytes, std::uint64_t total_bytes, std::uint64_t lines,
                            double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
  const std::string shown_rate = bytes_text(static_cast<std::uint64_t>(rate)) + "/s";
  if (total_bytes == 0) {
    return "gridsift: " + lines_text(lines) + ", " + bytes_text(bytes) + ", " + shown_rate;
  }
  const double share = static_cast<double>(bytes) / static_cast<double>(total_bytes);
  const int percent = static_cast<int>(std::min(100.0, 100.0 * share));
  return "gridsift: " + bytes_text(bytes) + " of " + bytes_text(total_bytes) + " (" +
         std::to_string(percent) + " %), " + shown_rate;
}

std::string format_grids_progress(std::uint64_t grids, std::uint64_t total_grids,
                                  std::uint64_t bytes, std::uint64_t total_bytes,
                                  std::uint64_t lines, double seconds) {
  static constexpr std::string_view kName = "gridsift: ";
  return std::string(kName) + std::to_string(grids) + " of " + std::to_string(total_grids) +
         " grids, " + format_progress(bytes, total_bytes, lines, seconds).substr(kName.size());
}

ProgressMeter::ProgressMeter(std::uint64_t total_bytes, std::ostream* terminal,
                             std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                             std::uint64_t total_grids)
    : total_bytes_(total_bytes),
      total_grids_(total_grids),
      terminal_(terminal),
      start_(std::chrono::steady_clock::now()) {
  if (terminal_ != nullptr) {
    try {
      drawer_ = std::thread([this, delay, interval] { draw_until_finished(delay, interval); });
    } catch (const std::system_error&) {
      // No thread to draw with (a memory or process limit): the run goes on
      // without a progress line.
    }
  }
}

ProgressMeter::~ProgressMeter() {
  finish();
}

void ProgressMeter::finish() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
  }
  wake_.notify_all();
  if (!drawer_.joinable()) return;
  drawer_.join();
  erase_line();
}

void ProgressMeter::erase_line() {
  if (drawn_length_ == 0) return;
  *terminal_ << '\r' << std::string(drawn_length_, ' ') << '\r' << std::flush;
  drawn_length_ = 0;
  interruption::set_progress_line(0);
}

void ProgressMeter::draw_until_finished(std::chrono::milliseconds delay,
                                        std::chrono::milliseconds interval) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto next = start_ + delay;
  while (!wake_.wait_until(lock, next, [this] { return finished_; })) {
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const std::uint64_t bytes = bytes_.load(std::memory_order_relaxed);
    const std::uint64_t lines = lines_.load(std::memory_order_relaxed);
    std::string line = total_grids_ == 0 ? format_progress(bytes, total_bytes_, lines, seconds)
                                         : format_grids_progress(
                                               grids_.load(std::memory_order_relaxed), total_grids_,
                                               bytes, total_bytes_, lines, seconds);
    // Spaces cover what a longer previous line left.
    const std::size_t length = line.size();
    if (length < drawn_length_) line.append(drawn_length_ - length, ' ');
    drawn_length_ = std::max(drawn_length_, length);
    *terminal_ << '\r' << line << std::flush;
    interruption::set_progress_line(drawn_length_);
    next = now + interval;
  }
}

}  // namespace gridsift
