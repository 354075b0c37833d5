// The character classes of the numbers' grammar.
#pragma once

namespace gridsift {

// White space as C's isspace sees it in the C locale: space, or one of
// \t \n \v \f \r, which are consecutive in every execution character set C++
// allows.
constexpr bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

}  // namespace gridsift
