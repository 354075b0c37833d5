#include "pointfile/table_memory.h"

#include <cstdlib>
#include <limits>

#include "pointfile/pointfile.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace gridsift {

GridPoint* allocate_points(std::size_t count) noexcept {
  if (count == 0 || count > std::numeric_limits<std::size_t>::max() / sizeof(GridPoint)) {
    return nullptr;
  }
  const std::size_t bytes = count * sizeof(GridPoint);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (bytes >= kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* memory = std::aligned_alloc(kHugePage, rounded);
    // Only a hint: without huge pages the table still works, just slower.
    if (memory != nullptr) ::madvise(memory, rounded, MADV_HUGEPAGE);
    return static_cast<GridPoint*>(memory);
  }
#endif
  return static_cast<GridPoint*>(std::malloc(bytes));
}

void release_points(GridPoint* points) noexcept {
  std::free(points);
}

}  // namespace gridsift
