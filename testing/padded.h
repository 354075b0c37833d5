// Test support: texts copied into input block storage, the one way to hand
// them to the line readers.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "pointfile/input_block.h"

namespace gridsift::testing_support {

// A buffer holding `text`, followed in memory by `after` and then by 'x' up
// to the end of the slack: what follows a block in the data path's buffers
// is the next block's start or bytes of earlier blocks. The block itself is
// buffer.block(text.size()).
inline InputBlockBuffer padded_copy(std::string_view text, std::string_view after = {}) {
  InputBlockBuffer buffer;
  buffer.reserve(text.size() + after.size());
  char* const data = buffer.data();
  // An empty view may have no data at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(data, text.data(), text.size());
  if (!after.empty()) std::memcpy(data + text.size(), after.data(), after.size());
  std::fill(data + text.size() + after.size(), data + buffer.room() + kBlockSlack, 'x');
  return buffer;
}

}  // namespace gridsift::testing_support
