// The tiers of the fast line readers this build has, and the choice among
// them (pointfile/line_kernels.h).
#include "pointfile/common_lines.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pointfile/line_kernels.h"

namespace gridsift {
namespace kernels {

// The AVX2 tier, or nullptr where this build has none (common_lines_avx2.cpp).
const LineKernels* avx2_line_kernels();

}  // namespace kernels

namespace {

using kernels::LineKernels;

constexpr LineKernels kByteKernels = kernels::line_kernels_of<kernels::ByteTier>();
#if GRIDSIFT_WORD_DIGITS
constexpr LineKernels kWordKernels = kernels::line_kernels_of<kernels::WordTier>();
#endif
#if GRIDSIFT_X86_TIERS
constexpr LineKernels kSse2Kernels = kernels::line_kernels_of<kernels::Sse2Tier>();
#endif

// The tier's entry points, or nullptr where this build or CPU lacks it.
const LineKernels* kernels_of(KernelTier tier) {
  switch (tier) {
    case KernelTier::byte:
      return &kByteKernels;
    case KernelTier::word:
#if GRIDSIFT_WORD_DIGITS
      return &kWordKernels;
#else
      return nullptr;
#endif
    case KernelTier::sse2:
#if GRIDSIFT_X86_TIERS
      return &kSse2Kernels;
#else
      return nullptr;
#endif
    case KernelTier::avx2:
#if GRIDSIFT_X86_TIERS
      // Every instruction set the tier's source is built for (see
      // CMakeLists.txt), not AVX2 alone: a virtual machine may offer AVX2
      // and hide BMI1 or POPCNT.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                     __builtin_cpu_supports("popcnt")
                 ? kernels::avx2_line_kernels()
                 : nullptr;
#else
      return nullptr;
#endif
  }
  return nullptr;
}

// The tier GRIDSIFT_KERNEL names if the CPU supports it, else the fastest.
const LineKernels* initial_kernels() {
  if (const char* const forced = std::getenv("GRIDSIFT_KERNEL")) {
    for (const KernelTier tier : kAllKernelTiers) {
      const LineKernels* const kernels = kernels_of(tier);
      if (kernels != nullptr && std::strcmp(forced, kernels->name) == 0) return kernels;
    }
  }
  const LineKernels* best = &kByteKernels;
  for (const KernelTier tier : kAllKernelTiers) {
    if (const LineKernels* const kernels = kernels_of(tier)) best = kernels;
  }
  return best;
}

// The tier in use; the readers of every thread load it once per block.
std::atomic<const LineKernels*>& active() {
  static std::atomic<const LineKernels*> kernels{initial_kernels()};
  return kernels;
}

}  // namespace

namespace kernels {

const LineKernels& line_kernels() {
  return *active().load(std::memory_order_relaxed);
}

}  // namespace kernels

const char* kernel_tier_name(KernelTier tier) {
  switch (tier) {
    case KernelTier::byte:
      return "byte";
    case KernelTier::word:
      return "word";
    case KernelTier::sse2:
      return "sse2";
    case KernelTier::avx2:
      return "avx2";
  }
  return "";
}

bool kernel_tier_supported(KernelTier tier) {
  return kernels_of(tier) != nullptr;
}

KernelTier active_kernel_tier() {
  const LineKernels* const current = &kernels::line_kernels();
  for (const KernelTier tier : kAllKernelTiers) {
    if (kernels_of(tier) == current) return tier;
  }
  return KernelTier::byte;
}

bool select_kernel_tier(KernelTier tier) {
  const LineKernels* const kernels = kernels_of(tier);
  if (kernels == nullptr) return false;
  active().store(kernels, std::memory_order_relaxed);
  return true;
}

const char* parse_common_lines(const char* first, const char* data_end, GridPoint* points,
                               std::size_t capacity, std::size_t& count) {
  return kernels::line_kernels().parse_common(first, data_end, points, capacity, count);
}

}  // namespace gridsift
