// Number formatting of the GCP line form.
#pragma once

#include <cstddef>

namespace gridsift {

// The room format_real needs at `first`.
inline constexpr std::ptrdiff_t kFormattedRealRoom = 32;

// The longest real in general notation with up to 17 significant digits:
// sign, 17 digits, point, "e-308"; or sign, "0.0000" and 17 digits.
inline constexpr std::ptrdiff_t kLongestFormattedReal = 24;
static_assert(kFormattedRealRoom >= kLongestFormattedReal, "no room for 17 digits");

// How reals are written: printf's %.Ng with N significant digits, N from 1 to
// 17; or, with round_trip, with the smallest such N whose text reads back
// (correctly rounded) as the very same 64-bit value.
struct RealFormat {
  int digits = 6;           // 1 to 17; ignored when round_trip is set
  bool round_trip = false;  // the fewest digits that keep the value exactly
};

// True for the default six digits, which have their own fast formatter.
constexpr bool is_six_digits(RealFormat format) {
  return !format.round_trip && format.digits == 6;
}

// Writes `value` in general notation with six significant digits, exactly as
// std::to_chars(..., std::chars_format::general, 6) and printf("%.6g") do, and
// returns the end of what it wrote. Needs kFormattedRealRoom characters of
// room: it may scribble past the end of the number, never past that room.
char* format_real(char* first, double value);

// Writes `value` as `format` asks (see RealFormat), exactly as printf("%.*g")
// in the C locale writes it, and returns the end of what it wrote. Needs
// kFormattedRealRoom characters of room. Digit counts outside 1 to 17 count
// as the nearest of them.
char* format_real(char* first, double value, RealFormat format);

}  // namespace gridsift
