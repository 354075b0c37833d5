// libFuzzer entry point; the checks live in testing/checks.cpp.
#include <cstddef>
#include <cstdint>

#include "testing/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gridsift::testing_support::check_decoding(data, size);
  return 0;
}
