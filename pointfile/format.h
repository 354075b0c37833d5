// Number formatting of the GCP line form.
#pragma once

#include <cstddef>

namespace gridsift {

// The room format_real needs at `first`.
inline constexpr std::ptrdiff_t kFormattedRealRoom = 32;

// Writes `value` in general notation with six significant digits, exactly as
// std::to_chars(..., std::chars_format::general, 6) and printf("%.6g") do, and
// returns the end of what it wrote. Needs kFormattedRealRoom characters of
// room: it may scribble past the end of the number, never past that room.
char* format_real(char* first, double value);

}  // namespace gridsift
