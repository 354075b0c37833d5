#include "pipeline/held_bytes.h"

#include <algorithm>
#include <cerrno>

#include "pointfile/assertions.h"

namespace gridsift {
namespace {

// Spilled bytes go back out in pieces of this size.
constexpr std::size_t kCopyPiece = std::size_t{1} << 16;

}  // namespace

HeldBytes::HeldBytes(ByteSink& sink, std::size_t in_memory)
    : sink_(&sink), in_memory_(std::max<std::size_t>(in_memory, 1)) {}

bool HeldBytes::append(const char* data, std::size_t size) {
  if (size == 0) return true;
  if (memory_.size() + size <= in_memory_) {
    // Grown by doubling, but never past the bound.
    if (memory_.capacity() < memory_.size() + size) {
      memory_.reserve(
          std::min(in_memory_, std::max(2 * memory_.capacity(), memory_.size() + size)));
    }
    memory_.append(data, size);
    return true;
  }
  errno = 0;
  if (file_ == nullptr) {
    file_.reset(sink_->open_spill_file());
    if (file_ == nullptr) return false;
  }
  // Bytes passed out are cleared before any more are held.
  GRIDSIFT_ASSERT(!reading_ || spilled_ == 0);
  if (spilled_ == 0) {
    // New bytes: the file's old ones are written over.
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) return false;
    reading_ = false;
  }
  if (std::fwrite(memory_.data(), 1, memory_.size(), file_.get()) != memory_.size()) return false;
  spilled_ += memory_.size();
  memory_.clear();
  if (size > in_memory_) {
    if (std::fwrite(data, 1, size, file_.get()) != size) return false;
    spilled_ += size;
    return true;
  }
  return append(data, size);
}

HeldBytes::Passed HeldBytes::pass(const std::function<bool(const char*, std::size_t)>& put) {
  if (spilled_ > 0) {
    std::FILE* const file = file_.get();
    errno = 0;
    reading_ = true;
    if (std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) return Passed::spill_failed;
    const std::unique_ptr<char[]> piece(new char[kCopyPiece]);
    for (std::uint64_t left = spilled_; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyPiece));
      if (std::fread(piece.get(), 1, size, file) != size) {
        if (errno == 0) errno = EIO;
        return Passed::spill_failed;
      }
      if (!put(piece.get(), size)) return Passed::refused;
      left -= size;
    }
  }
  if (!memory_.empty() && !put(memory_.data(), memory_.size())) return Passed::refused;
  return Passed::passed;
}

}  // namespace gridsift
