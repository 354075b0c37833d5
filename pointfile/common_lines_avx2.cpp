// The AVX2 tier of the fast line readers: this source alone is built for
// AVX2, and its code runs only on CPUs that have it (see common_lines.cpp).
#include "pointfile/common_lines.h"

namespace gridsift::kernels {

#if GRIDSIFT_X86_TIERS && defined(__AVX2__)
const LineKernels* avx2_line_kernels() {
  static constexpr LineKernels kKernels = line_kernels_of<Avx2Tier>();
  return &kKernels;
}
#else
const LineKernels* avx2_line_kernels() {
  return nullptr;
}
#endif

}  // namespace gridsift::kernels
