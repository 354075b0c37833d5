// The per-CPU layer of the line readers, for their use only: what the bytes
// of a 64-byte window are (digits, line ends) and what a run of up to eight
// digits is worth. The line grammars above it (pointfile/common_lines.h) are
// written once, in these terms, and built once per tier:
//
//   ByteTier   one byte at a time, in any byte order; what any C++17
//              compiler builds
//   WordTier   64-bit little-endian words, 8 bytes at a time (GNU compilers)
//   Sse2Tier   SSE2 compares, 16 bytes at a time (x86-64)
//   Avx2Tier   AVX2 compares, 32 bytes at a time (x86-64; defined only where
//              the compiler targets AVX2, in the one source built for it)
//
// Which tier runs is chosen at run time (pointfile/line_kernels.h). Every
// function here is inlined into its tier's grammar: the source built for
// AVX2 must not leave an out-of-line copy that other sources could link to.
//
// One build switch remains, under one name (the CMake option, the compile
// definition it sets, and the macro tested here):
//
//   GRIDSIFT_WORD_DIGITS   Digits may be read as 64-bit little-endian words,
//                          by the general reader and by the word and SIMD
//                          tiers. On by default where GNU extensions and the
//                          byte order allow it; 0 is the form any C++17
//                          compiler gets, with the byte tier only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pointfile/assertions.h"
#include "pointfile/input_block.h"

#if !defined(GRIDSIFT_WORD_DIGITS)
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define GRIDSIFT_WORD_DIGITS 1
#else
#define GRIDSIFT_WORD_DIGITS 0
#endif
#endif

// The SIMD tiers: x86-64, where SSE2 is always there and AVX2 is asked of
// the CPU at run time.
#if GRIDSIFT_WORD_DIGITS && defined(__x86_64__)
#define GRIDSIFT_X86_TIERS 1
#include <emmintrin.h>
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#else
#define GRIDSIFT_X86_TIERS 0
#endif

// The kernels are small and called from one place each; inlining them lets
// the position stay in a register across a whole line.
#if defined(__GNUC__)
#define GRIDSIFT_ALWAYS_INLINE __attribute__((always_inline))
#else
#define GRIDSIFT_ALWAYS_INLINE
#endif

namespace gridsift::kernels {

GRIDSIFT_ALWAYS_INLINE inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

// Bit i of a mask stands for byte i of a 64-byte window.
constexpr std::ptrdiff_t kWindowSize = 64;
struct ByteClasses {
  std::uint64_t digits;     // '0' to '9'
  std::uint64_t line_ends;  // LF
};

// A window is loaded from the start of a line, at most from the block's last
// data byte: it reaches 63 bytes past it, the sentinel's byte and 62 more.
static_assert(kBlockSlack >= static_cast<std::size_t>(kWindowSize) - 1,
              "the slack must hold a window loaded at the last byte of a block");

// A run of digits as the offsets of its first and last digit in a line.
struct Span {
  unsigned first;
  unsigned last;
};

GRIDSIFT_ALWAYS_INLINE inline unsigned span_length(Span span) {
  return span.last - span.first + 1;
}

// The values of two runs of 1 to 8 digits.
struct TwoValues {
  std::uint64_t first;
  std::uint64_t second;
};

// Byte at a time: the tier every compiler builds.
struct ByteTier {
  static constexpr const char* kName = "byte";

  GRIDSIFT_ALWAYS_INLINE static ByteClasses classify_window(const char* window) {
    ByteClasses classes{0, 0};
    for (unsigned i = 0; i < static_cast<unsigned>(kWindowSize); ++i) {
      classes.digits |= std::uint64_t{is_digit(window[i])} << i;
      classes.line_ends |= std::uint64_t{window[i] == '\n'} << i;
    }
    return classes;
  }

  GRIDSIFT_ALWAYS_INLINE static std::uint64_t line_ends(const char* window) {
    std::uint64_t ends = 0;
    for (unsigned i = 0; i < static_cast<unsigned>(kWindowSize); ++i) {
      ends |= std::uint64_t{window[i] == '\n'} << i;
    }
    return ends;
  }

  // The index of the lowest set bit; `bits` is not zero.
  GRIDSIFT_ALWAYS_INLINE static unsigned lowest_bit(std::uint64_t bits) {
    GRIDSIFT_ASSERT(bits != 0);
    unsigned index = 0;
    for (; (bits & 1) == 0; bits >>= 1) ++index;
    return index;
  }

  GRIDSIFT_ALWAYS_INLINE static unsigned count_bits(std::uint64_t bits) {
    unsigned count = 0;
    for (; bits != 0; bits &= bits - 1) ++count;
    return count;
  }

  GRIDSIFT_ALWAYS_INLINE static std::uint64_t span_value(const char* line, Span span) {
    std::uint64_t value = 0;
    for (unsigned i = span.first; i <= span.last; ++i) {
      value = value * 10 + static_cast<unsigned>(line[i] - '0');
    }
    return value;
  }

  GRIDSIFT_ALWAYS_INLINE static TwoValues values_of(const char* line, Span first, Span second) {
    return TwoValues{span_value(line, first), span_value(line, second)};
  }
};

#if GRIDSIFT_WORD_DIGITS
// A word is loaded at most from the sentinel on.
static_assert(kBlockSlack >= sizeof(std::uint64_t),
              "the slack must hold a word loaded at the sentinel");

// Constants repeated in each of a word's eight bytes. The digit test below
// and eight_digits_value's three steps are the well-known eight-digit word
// method: D. Lemire, "Number parsing at a gigabyte per second", Software:
// Practice and Experience 51(8), 2021 (arXiv:2101.11408), as fast_float
// writes it (include/fast_float/ascii_number.h: is_made_of_eight_digits_fast,
// and parse_eight_digits_unrolled, credited there to @aqrit) and simdjson
// after it. The digit test here also counts the run and flags bytes >= 0x80.
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kZeros = 0x3030303030303030ULL;      // '0' in every byte
inline constexpr std::uint64_t kAboveNine = 0x4646464646464646ULL;  // 0x80 - ('9' + 1)
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
inline constexpr std::uint64_t kLow7 = ~kHighBits;

// How many of the word's bytes, from the first, are decimal digits (0 to 8).
GRIDSIFT_ALWAYS_INLINE inline unsigned leading_digit_count(std::uint64_t word) {
  // Per byte b: b - '0' borrows (sets the high bit) when b < '0'; b + 0x46
  // reaches the high bit exactly when b >= '9' + 1 = 0x3A; and b itself has
  // it when b >= 0x80. A borrow or carry out of a non-digit byte can spoil
  // the bytes after it, never those before, so the lowest flagged byte ends
  // the run.
  const std::uint64_t flags = ((word - kZeros) | (word + kAboveNine) | word) & kHighBits;
  return flags == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(flags)) / 8;
}

// The value of eight digit values 0 to 9, one per byte, the first (most
// significant) in the lowest byte. Three steps, each merging neighbours:
// pairs (10a + b), fours (100ab + cd), eights (10^4 abcd + efgh).
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t eight_digits_value(std::uint64_t digits) {
  // Each 16-bit lane's low byte becomes 10 * (its low byte) + (its high
  // byte): the pairs, 0 to 99, in bytes 0, 2, 4 and 6.
  digits = digits * 10 + (digits >> 8);
  // Pairs p0 and p2 (bytes 0 and 4) times 100 + 10^6 * 2^32 put 10^6 p0 +
  // 100 p2 in the upper half; pairs p1 and p3 times 1 + 10^4 * 2^32 put
  // 10^4 p1 + p3 there. No lower half reaches 2^32, so nothing carries in.
  constexpr std::uint64_t kPairs0And2 = 0x000000FF000000FFULL;
  constexpr std::uint64_t k100And1e6 = (1000000ULL << 32) + 100;  // 0x000F424000000064
  constexpr std::uint64_t k1And1e4 = (10000ULL << 32) + 1;        // 0x0000271000000001
  return ((digits & kPairs0And2) * k100And1e6 + ((digits >> 16) & kPairs0And2) * k1And1e4) >> 32;
}

// The value of the word's first `count` bytes, all digits, 1 <= count <= 8.
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t word_digits_value(std::uint64_t word, unsigned count) {
  // Shift out the bytes after the run; the zero bytes shifted in act as
  // leading zeros.
  return eight_digits_value((word - kZeros) << (8 * (8 - count)));
}

// The digits of `span` as values 0 to 9, one per byte, the last digit in the
// highest byte and zero bytes before the first: a run of at most 8 digits
// read as an 8-digit number with leading zeros, as eight_digits_value takes
// it. Loads the 8 bytes from the span's first digit on.
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t span_digits(const char* line, Span span) {
  std::uint64_t word = 0;
  std::memcpy(&word, line + span.first, 8);
  return (word - kZeros) << (8 * (7 - (span.last - span.first)));
}

// One bit per byte, from the high bits of a word's bytes: bit 8i moved to bit
// 56 + i by the multiplier's term 2^(56 - 7i); every other term lands above
// bit 63 or on its own bit below 56, so nothing carries into the result.
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t byte_mask(std::uint64_t high_bits) {
  return ((high_bits >> 7) * 0x0102040810204080ULL) >> 56;
}

// The high bit of each byte of `word` that is an LF (no carry between
// bytes: each sum stays under 0x100).
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t word_line_ends(std::uint64_t word) {
  const std::uint64_t other = word ^ ('\n' * kOnes);  // zero bytes: the LFs
  return ~(((other & kLow7) + kLow7) | other) & kHighBits;
}

// 64-bit words, 8 bytes at a time: the portable tier of GNU compilers.
struct WordTier {
  static constexpr const char* kName = "word";

  GRIDSIFT_ALWAYS_INLINE static ByteClasses classify_window(const char* window) {
    ByteClasses classes{0, 0};
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, window + std::size_t{8} * i, 8);
      const std::uint64_t low = word & kLow7;
      const std::uint64_t at_least_zero = low + (0x80 - '0') * kOnes;  // high bit: b >= '0'
      const std::uint64_t above_nine = low + kAboveNine;               // high bit: b > '9'
      const std::uint64_t digits = at_least_zero & ~above_nine & ~word & kHighBits;
      classes.digits |= byte_mask(digits) << (8 * i);
      classes.line_ends |= byte_mask(word_line_ends(word)) << (8 * i);
    }
    return classes;
  }

  GRIDSIFT_ALWAYS_INLINE static std::uint64_t line_ends(const char* window) {
    std::uint64_t ends = 0;
    for (unsigned i = 0; i < 8; ++i) {
      std::uint64_t word = 0;
      std::memcpy(&word, window + std::size_t{8} * i, 8);
      ends |= byte_mask(word_line_ends(word)) << (8 * i);
    }
    return ends;
  }

  GRIDSIFT_ALWAYS_INLINE static unsigned lowest_bit(std::uint64_t bits) {
    GRIDSIFT_ASSERT(bits != 0);
    return static_cast<unsigned>(__builtin_ctzll(bits));
  }

  GRIDSIFT_ALWAYS_INLINE static unsigned count_bits(std::uint64_t bits) {
    return static_cast<unsigned>(__builtin_popcountll(bits));
  }

  // One eight-digit reduction per run.
  GRIDSIFT_ALWAYS_INLINE static TwoValues values_of(const char* line, Span first, Span second) {
    return TwoValues{eight_digits_value(span_digits(line, first)),
                     eight_digits_value(span_digits(line, second))};
  }
};
#endif

#if GRIDSIFT_X86_TIERS
// eight_digits_value's three merging steps on two runs at once, in the low
// and high 64 bits of one SSE2 register.
GRIDSIFT_ALWAYS_INLINE inline TwoValues sse2_values_of(const char* line, Span first, Span second) {
  const __m128i digits = _mm_set_epi64x(static_cast<long long>(span_digits(line, second)),
                                        static_cast<long long>(span_digits(line, first)));
  const __m128i first_of_pair = _mm_and_si128(digits, _mm_set1_epi16(0x00FF));
  const __m128i pairs =
      _mm_add_epi16(_mm_mullo_epi16(first_of_pair, _mm_set1_epi16(10)), _mm_srli_epi16(digits, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));  // 100 * a + b
  const __m128i values =
      _mm_add_epi64(_mm_mul_epu32(fours, _mm_set1_epi64x(10000)), _mm_srli_epi64(fours, 32));
  return TwoValues{
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(values)),
      static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(values, values)))};
}

// The byte compares of one x86 vector width, for SimdTier below.
//   kName          the tier's name
//   Vector         the register type
//   kBytes         its width in bytes, 16 or 32
//   load(p)        kBytes bytes from p, any alignment
//   splat(c)       c in every byte
//   sub(a, b)      a - b per byte, modulo 256
//   min(a, b)      the unsigned minimum per byte
//   equal(a, b)    0xFF in each byte where a and b are equal, else 0
//   mask(v)        the high bit of each byte, byte i as bit i
struct Sse2Vectors {
  static constexpr const char* kName = "sse2";
  using Vector = __m128i;
  static constexpr std::ptrdiff_t kBytes = 16;
  GRIDSIFT_ALWAYS_INLINE static Vector load(const char* bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  GRIDSIFT_ALWAYS_INLINE static Vector splat(char c) { return _mm_set1_epi8(c); }
  GRIDSIFT_ALWAYS_INLINE static Vector sub(Vector a, Vector b) { return _mm_sub_epi8(a, b); }
  GRIDSIFT_ALWAYS_INLINE static Vector min(Vector a, Vector b) { return _mm_min_epu8(a, b); }
  GRIDSIFT_ALWAYS_INLINE static Vector equal(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
  GRIDSIFT_ALWAYS_INLINE static std::uint64_t mask(Vector v) {
    return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))};
  }
};

#if defined(__AVX2__)
struct Avx2Vectors {
  static constexpr const char* kName = "avx2";
  using Vector = __m256i;
  static constexpr std::ptrdiff_t kBytes = 32;
  GRIDSIFT_ALWAYS_INLINE static Vector load(const char* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
  }
  GRIDSIFT_ALWAYS_INLINE static Vector splat(char c) { return _mm256_set1_epi8(c); }
  GRIDSIFT_ALWAYS_INLINE static Vector sub(Vector a, Vector b) { return _mm256_sub_epi8(a, b); }
  GRIDSIFT_ALWAYS_INLINE static Vector min(Vector a, Vector b) { return _mm256_min_epu8(a, b); }
  GRIDSIFT_ALWAYS_INLINE static Vector equal(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
  GRIDSIFT_ALWAYS_INLINE static std::uint64_t mask(Vector v) {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))};
  }
};
#endif

// The SIMD tiers, written once over the vector width: a window is classified
// 64 / kBytes vectors at a time; the values are read as SSE2 reads them.
template <typename Vectors>
struct SimdTier {
  static constexpr const char* kName = Vectors::kName;
  using Vector = typename Vectors::Vector;
  static constexpr std::ptrdiff_t kVectors = kWindowSize / Vectors::kBytes;
  static_assert(kVectors * Vectors::kBytes == kWindowSize, "vectors must tile the window");

  GRIDSIFT_ALWAYS_INLINE static ByteClasses classify_window(const char* window) {
    const Vector zero = Vectors::splat('0');
    const Vector nine = Vectors::splat(9);
    const Vector line_end = Vectors::splat('\n');
    ByteClasses classes{0, 0};
    for (std::ptrdiff_t i = 0; i < kVectors; ++i) {
      const Vector bytes = Vectors::load(window + Vectors::kBytes * i);
      // A digit is a byte whose distance above '0' (modulo 256) is at most 9.
      const Vector above_zero = Vectors::sub(bytes, zero);
      const Vector digit = Vectors::equal(Vectors::min(above_zero, nine), above_zero);
      const auto shift = static_cast<unsigned>(Vectors::kBytes * i);
      classes.digits |= Vectors::mask(digit) << shift;
      classes.line_ends |= Vectors::mask(Vectors::equal(bytes, line_end)) << shift;
    }
    return classes;
  }

  GRIDSIFT_ALWAYS_INLINE static std::uint64_t line_ends(const char* window) {
    const Vector line_end = Vectors::splat('\n');
    std::uint64_t ends = 0;
    for (std::ptrdiff_t i = 0; i < kVectors; ++i) {
      const Vector bytes = Vectors::load(window + Vectors::kBytes * i);
      ends |= Vectors::mask(Vectors::equal(bytes, line_end))
              << static_cast<unsigned>(Vectors::kBytes * i);
    }
    return ends;
  }

  GRIDSIFT_ALWAYS_INLINE static unsigned lowest_bit(std::uint64_t bits) {
    return WordTier::lowest_bit(bits);
  }

  GRIDSIFT_ALWAYS_INLINE static unsigned count_bits(std::uint64_t bits) {
    return WordTier::count_bits(bits);
  }

  GRIDSIFT_ALWAYS_INLINE static TwoValues values_of(const char* line, Span first, Span second) {
    return sse2_values_of(line, first, second);
  }
};

// SSE2: 16 bytes per compare.
using Sse2Tier = SimdTier<Sse2Vectors>;

#if defined(__AVX2__)
// AVX2: 32 bytes per compare.
using Avx2Tier = SimdTier<Avx2Vectors>;
#endif
#endif

}  // namespace gridsift::kernels
