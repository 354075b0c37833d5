// Test support: how many random cases the differential tests try.
#pragma once

#include <cstdlib>

namespace gridsift::testing_support {

// GRIDSIFT_DIFFERENTIAL_COUNT from the environment (for a longer run, say),
// or `fallback` when it is not set.
inline long differential_count(long fallback) {
  const char* setting = std::getenv("GRIDSIFT_DIFFERENTIAL_COUNT");
  return setting != nullptr ? std::atol(setting) : fallback;
}

}  // namespace gridsift::testing_support
