// Storage for the records of a PointTable. The only platform-specific part of
// loading: on Linux a large table is backed by transparent huge pages, which
// turns hundreds of thousands of first-touch page faults into a few hundred.
#pragma once

#include <cstddef>

namespace gridsift {

struct GridPoint;

// Returns uninitialised storage for `count` records, or nullptr when there is
// not enough memory (or count is 0). Release it with release_points.
GridPoint* allocate_points(std::size_t count) noexcept;

void release_points(GridPoint* points) noexcept;

}  // namespace gridsift
