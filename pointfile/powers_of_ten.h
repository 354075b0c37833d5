// Powers of ten shared by the number reader and the number writer.
#pragma once

#include <cstdint>
#include <iterator>

namespace gridsift {

// 10^0 to 10^22: every power of ten a double holds exactly (5^22 < 2^53 <
// 5^23), so that one multiplication or division by them rounds correctly.
inline constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kLargestExactPowerOfTen = 22;
static_assert(std::size(kExactPowersOfTen) == kLargestExactPowerOfTen + 1,
              "one entry per exact power of ten");

// 10^0 to 10^19: every power of ten below 2^64.
inline constexpr std::uint64_t kIntegerPowersOfTen[] = {1ULL,
                                                        10ULL,
                                                        100ULL,
                                                        1000ULL,
                                                        10000ULL,
                                                        100000ULL,
                                                        1000000ULL,
                                                        10000000ULL,
                                                        100000000ULL,
                                                        1000000000ULL,
                                                        10000000000ULL,
                                                        100000000000ULL,
                                                        1000000000000ULL,
                                                        10000000000000ULL,
                                                        100000000000000ULL,
                                                        1000000000000000ULL,
                                                        10000000000000000ULL,
                                                        100000000000000000ULL,
                                                        1000000000000000000ULL,
                                                        10000000000000000000ULL};

// Runs of up to this many digits are read as one exact 64-bit integer:
// 10^19 - 1 < 2^64 <= 10^20 - 1.
inline constexpr std::size_t kMaxExactDigits = 19;
static_assert(std::size(kIntegerPowersOfTen) == kMaxExactDigits + 1,
              "one entry per power of ten below 2^64");

}  // namespace gridsift
