// The per-CPU tiers of the fast line readers, chosen at run time: all tiers
// this build has are in the one program, and each run takes the fastest the
// CPU supports, or the one the environment variable GRIDSIFT_KERNEL names
// (byte, word, sse2 or avx2) when the CPU supports it. Every tier reads
// every line as the others do; the choice changes only the speed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pointfile/grid_point.h"

namespace gridsift {

enum class KernelTier : std::uint8_t { byte, word, sse2, avx2 };

inline constexpr KernelTier kAllKernelTiers[] = {KernelTier::byte, KernelTier::word,
                                                 KernelTier::sse2, KernelTier::avx2};

// The tier's name as GRIDSIFT_KERNEL takes it.
const char* kernel_tier_name(KernelTier tier);

// Whether this build has the tier and this CPU runs it.
bool kernel_tier_supported(KernelTier tier);

// The tier the line readers use now.
KernelTier active_kernel_tier();

// Makes the line readers use `tier` from now on, for tests and benchmarks;
// returns false, changing nothing, if it is not supported. Not to be called
// while a line reader runs.
bool select_kernel_tier(KernelTier tier);

// The fast reader, on the active tier: parses the lines from `first` on into
// points[0], points[1], ..., as parse_point_line_in_buffer (pointfile/line_reader.h)
// parses them, as long as they are in the common form with their line end
// (LF, or CR LF) right after the fourth number. Stops before the first line
// in any other form, or whose LF is not in the data, or after `capacity`
// lines. Sets `count` to the lines taken and returns the position after the
// last LF taken (`first` when none), which is data_end + 1 when that LF is
// the sentinel. data_end is a block's end: the buffer keeps the contract of
// pointfile/input_block.h, the sentinel in place.
const char* parse_common_lines(const char* first, const char* data_end, GridPoint* points,
                               std::size_t capacity, std::size_t& count);

}  // namespace gridsift
