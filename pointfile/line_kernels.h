// The per-CPU tiers of the fast line readers, chosen at run time: all tiers
// this build has are in the one program, and each run takes the fastest the
// CPU supports, or the one the environment variable GRIDSIFT_KERNEL names
// (byte, word, sse2 or avx2) when the CPU supports it. Every tier reads
// every line as the others do; the choice changes only the speed.
#pragma once

#include <cstdint>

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

}  // namespace gridsift
