// ReadBuffers' storage: one region of transparent huge pages where the
// system has them and the buffers fill a few of them, else each buffer's own.
#include "pipeline/block.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace gridsift {
namespace {

#ifdef __linux__
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A region of `size` bytes aligned to a huge page and asked to be made of
// them, or null. The system decides whether it is: with transparent huge
// pages off, it is made of small pages, as any other memory.
void* map_huge_region(std::size_t size) {
  void* const mapped =
      ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::size_t before = (kHugePage - (start & (kHugePage - 1))) & (kHugePage - 1);
  // Only the aligned part is kept: the pieces before and after it go back.
  char* const region = static_cast<char*>(mapped) + before;
  if (before > 0) ::munmap(mapped, before);
  if (before < kHugePage) ::munmap(region + size, kHugePage - before);
  static_cast<void>(::madvise(region, size, MADV_HUGEPAGE));
  return region;
}
#endif

}  // namespace

ReadBuffers::ReadBuffers(std::size_t count, unsigned threads, std::size_t room)
    : buffers_(new ReadBuffer[count]),
      count_(count),
      threads_(threads == 0 ? 1 : threads),
      last_(threads_) {
  for (unsigned t = 0; t < threads_; ++t) last_[t] = t % count_;
#ifdef __linux__
  constexpr std::size_t alignment = InputBlockBuffer::kBlockAlignment;
  const std::size_t stride = (room + kBlockSlack + alignment - 1) / alignment * alignment;
  const std::size_t size = (count * stride + kHugePage - 1) / kHugePage * kHugePage;
  // Only where the buffers fill most of two huge pages or more: for fewer,
  // rounding up to whole huge pages would cost more memory than the faults
  // it saves (a run on one thread has one buffer).
  if (count > 1 && size >= 2 * kHugePage && size <= count * stride + count * stride / 2) {
    region_ = map_huge_region(size);
    if (region_ != nullptr) {
      region_size_ = size;
      for (std::size_t i = 0; i < count; ++i) {
        buffers_[i].buffer.adopt(static_cast<char*>(region_) + i * stride, stride - kBlockSlack);
      }
    }
  }
#else
  static_cast<void>(room);
#endif
}

ReadBuffers::~ReadBuffers() {
#ifdef __linux__
  if (region_ != nullptr) ::munmap(region_, region_size_);
#endif
}

}  // namespace gridsift
