// Number formatting of the GCP line form.
#pragma once

namespace gridsift {

// Writes `value` in general notation with six significant digits, exactly as
// std::to_chars(..., std::chars_format::general, 6) and printf("%.6g") do, and
// returns the end of what it wrote. Needs room for 32 characters: it may
// scribble past the end of the number, never past that room.
char* format_real(char* first, double value);

}  // namespace gridsift
