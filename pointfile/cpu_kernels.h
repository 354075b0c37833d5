// The per-CPU layer of the line readers, for their use only: how up to eight
// digits become a value, and what the bytes of a 64-byte block are (digits,
// line ends). The line grammars above it are written once, in these terms.
//
// Two build switches, each under one name (the CMake option, the compile
// definition it sets, and the macro tested here):
//
//   GRIDSIFT_WORD_DIGITS   Digits are read eight at a time from one 64-bit
//                          little-endian word. On by default where GNU
//                          extensions and the byte order allow it; 0 is the
//                          form any C++17 compiler gets, one byte at a time.
//   GRIDSIFT_SSE2_KERNELS  A 64-byte block's digits and line ends are found
//                          with SSE2 compares, 16 bytes at a time. On by
//                          default on x86-64 with word digits; 0 finds them
//                          from 64-bit words, as CPUs other than x86-64 do.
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

#if !defined(GRIDSIFT_SSE2_KERNELS)
#if GRIDSIFT_WORD_DIGITS && defined(__SSE2__) && defined(__x86_64__)
#define GRIDSIFT_SSE2_KERNELS 1
#else
#define GRIDSIFT_SSE2_KERNELS 0
#endif
#endif

#if GRIDSIFT_SSE2_KERNELS && !(GRIDSIFT_WORD_DIGITS && defined(__SSE2__) && defined(__x86_64__))
#error "GRIDSIFT_SSE2_KERNELS needs SSE2 on x86-64 and GRIDSIFT_WORD_DIGITS"
#endif

#if GRIDSIFT_SSE2_KERNELS
#include <emmintrin.h>
#endif

// The scanners are small and called from one place each; inlining them lets
// the position stay in a register across a whole line.
#if defined(__GNUC__)
#define GRIDSIFT_ALWAYS_INLINE __attribute__((always_inline))
#else
#define GRIDSIFT_ALWAYS_INLINE
#endif

namespace gridsift::kernels {

inline bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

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
inline constexpr std::uint64_t kZeros = 0x3030303030303030ULL;      // '0' in every byte
inline constexpr std::uint64_t kAboveNine = 0x4646464646464646ULL;  // 0x80 - ('9' + 1)
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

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
#endif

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

// The index of the lowest set bit; `bits` is not zero.
GRIDSIFT_ALWAYS_INLINE inline unsigned lowest_bit(std::uint64_t bits) {
  GRIDSIFT_ASSERT(bits != 0);
#if GRIDSIFT_WORD_DIGITS
  return static_cast<unsigned>(__builtin_ctzll(bits));
#else
  unsigned index = 0;
  for (; (bits & 1) == 0; bits >>= 1) ++index;
  return index;
#endif
}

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

#if GRIDSIFT_WORD_DIGITS
// The digits of `span` as values 0 to 9, one per byte, the last digit in the
// highest byte and zero bytes before the first: a run of at most 8 digits
// read as an 8-digit number with leading zeros, as eight_digits_value takes
// it. Loads the 8 bytes from the span's first digit on.
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t span_digits(const char* line, Span span) {
  std::uint64_t word = 0;
  std::memcpy(&word, line + span.first, 8);
  return (word - kZeros) << (8 * (7 - (span.last - span.first)));
}
#endif

#if GRIDSIFT_SSE2_KERNELS
// SSE2: 16 bytes per compare.
GRIDSIFT_ALWAYS_INLINE inline ByteClasses classify_window(const char* window) {
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i line_end = _mm_set1_epi8('\n');
  ByteClasses classes{0, 0};
  for (std::ptrdiff_t i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + 16 * i));
    // A digit is a byte whose distance above '0' (modulo 256) is at most 9.
    const __m128i above_zero = _mm_sub_epi8(bytes, zero);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(above_zero, nine), above_zero);
    const auto shift = static_cast<unsigned>(16 * i);
    classes.digits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(digit))} << shift;
    classes.line_ends |= std::uint64_t{static_cast<std::uint16_t>(
                             _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, line_end)))}
                         << shift;
  }
  return classes;
}

// SSE2: eight_digits_value's three merging steps on both runs at once, in the
// low and high 64 bits of one register.
GRIDSIFT_ALWAYS_INLINE inline TwoValues values_of(const char* line, Span first, Span second) {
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
#elif GRIDSIFT_WORD_DIGITS
// One bit per byte, from the high bits of a word's bytes: bit 8i moved to bit
// 56 + i by the multiplier's term 2^(56 - 7i); every other term lands above
// bit 63 or on its own bit below 56, so nothing carries into the result.
GRIDSIFT_ALWAYS_INLINE inline std::uint64_t byte_mask(std::uint64_t high_bits) {
  return ((high_bits >> 7) * 0x0102040810204080ULL) >> 56;
}

// Words: 8 bytes at a time, no carry between bytes (each sum below stays
// under 0x100).
GRIDSIFT_ALWAYS_INLINE inline ByteClasses classify_window(const char* window) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kLow7 = ~kHighBits;
  ByteClasses classes{0, 0};
  for (unsigned i = 0; i < 8; ++i) {
    std::uint64_t word = 0;
    std::memcpy(&word, window + 8 * i, 8);
    const std::uint64_t low = word & kLow7;
    const std::uint64_t at_least_zero = low + (0x80 - '0') * kOnes;  // high bit: b >= '0'
    const std::uint64_t above_nine = low + kAboveNine;               // high bit: b > '9'
    const std::uint64_t digits = at_least_zero & ~above_nine & ~word & kHighBits;
    const std::uint64_t other = word ^ ('\n' * kOnes);  // zero bytes: the LFs
    const std::uint64_t line_ends = ~(((other & kLow7) + kLow7) | other) & kHighBits;
    classes.digits |= byte_mask(digits) << (8 * i);
    classes.line_ends |= byte_mask(line_ends) << (8 * i);
  }
  return classes;
}

// Words: one eight-digit reduction per run.
GRIDSIFT_ALWAYS_INLINE inline TwoValues values_of(const char* line, Span first, Span second) {
  return TwoValues{eight_digits_value(span_digits(line, first)),
                   eight_digits_value(span_digits(line, second))};
}
#else
// Bytes: one at a time, in any byte order.
inline ByteClasses classify_window(const char* window) {
  ByteClasses classes{0, 0};
  for (unsigned i = 0; i < static_cast<unsigned>(kWindowSize); ++i) {
    classes.digits |= std::uint64_t{is_digit(window[i])} << i;
    classes.line_ends |= std::uint64_t{window[i] == '\n'} << i;
  }
  return classes;
}

inline std::uint64_t span_value(const char* line, Span span) {
  std::uint64_t value = 0;
  for (unsigned i = span.first; i <= span.last; ++i) {
    value = value * 10 + static_cast<unsigned>(line[i] - '0');
  }
  return value;
}

inline TwoValues values_of(const char* line, Span first, Span second) {
  return TwoValues{span_value(line, first), span_value(line, second)};
}
#endif

}  // namespace gridsift::kernels
