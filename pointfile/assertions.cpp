#include "pointfile/assertions.h"

#include <cstdio>
#include <cstdlib>

namespace gridsift {

void assertion_failed(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "gridsift: internal check failed: %s (%s:%d)\n", condition, file, line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace gridsift
