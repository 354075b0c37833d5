#include "testing/forged_headers.h"

#include <algorithm>

namespace gridsift::testing_support {

std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

std::string with_xz_dictionary(std::string xz, unsigned dictionary_log) {
  // The stream header's 12 bytes, then the block header: its size in 4-byte
  // units less one, flags (one filter, no sizes), the LZMA2 filter's id, its
  // property's size and the property, padding, and its CRC-32.
  constexpr std::size_t kBlock = 12;
  if (xz.size() < kBlock + 12 || xz[kBlock] != 0x02 || xz[kBlock + 1] != 0x00 ||
      xz[kBlock + 2] != 0x21 || xz[kBlock + 3] != 0x01) {
    return std::string();
  }
  // The property says 2^(p / 2 + 12) for an even p.
  xz[kBlock + 4] = static_cast<char>(2 * (dictionary_log - 12));
  const std::uint32_t crc = crc32(xz.substr(kBlock, 8));
  for (int i = 0; i < 4; ++i) xz[kBlock + 8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFFU);
  return xz;
}

std::string zstd_frame_with_window(const std::string& text, unsigned window_log) {
  const auto little_endian = [](std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
    return out;
  };
  // The magic number, a descriptor that says nothing but that a window
  // descriptor follows, and the window: 2^(10 + its upper five bits).
  std::string frame =
      std::string("\x28\xb5\x2f\xfd", 4) + '\0' + static_cast<char>((window_log - 10) << 3);
  constexpr std::size_t kBlock = std::size_t{1} << 17;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kBlock, text.size() - at);
    const bool last = at + size == text.size();
    frame += little_endian((size << 3) | (last ? 1U : 0U), 3);
    frame += text.substr(at, size);
    at += size;
  } while (at < text.size());
  return frame;
}

}  // namespace gridsift::testing_support
