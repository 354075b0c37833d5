// libFuzzer entry point; the checks live in targets.cpp.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gridsift::fuzz::check_whole_path(data, size);
  return 0;
}
