// Test support: tests that run once on every kernel tier this build and CPU
// support (pointfile/line_kernels.h), in one run of the test program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pointfile/line_kernels.h"

namespace gridsift::testing_support {

inline std::vector<KernelTier> supported_kernel_tiers() {
  std::vector<KernelTier> tiers;
  for (const KernelTier tier : kAllKernelTiers) {
    if (kernel_tier_supported(tier)) tiers.push_back(tier);
  }
  return tiers;
}

// The fixture of a TEST_P: the test runs with its parameter's tier, and
// the tier in use before is back afterwards.
class OnEveryKernelTier : public ::testing::TestWithParam<KernelTier> {
 protected:
  void SetUp() override { ASSERT_TRUE(select_kernel_tier(GetParam())); }
  void TearDown() override { select_kernel_tier(previous_); }

 private:
  KernelTier previous_ = active_kernel_tier();
};

inline std::string kernel_tier_test_name(const ::testing::TestParamInfo<KernelTier>& info) {
  return kernel_tier_name(info.param);
}

}  // namespace gridsift::testing_support

// Runs the TEST_Ps of `suite` (whose fixture is OnEveryKernelTier or
// derives from it) on every supported tier.
#define GRIDSIFT_ON_EVERY_KERNEL_TIER(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(                                                                   \
      Tiers, suite, ::testing::ValuesIn(gridsift::testing_support::supported_kernel_tiers()), \
      gridsift::testing_support::kernel_tier_test_name)
