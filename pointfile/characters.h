// The character classes of the numbers' grammar.
#pragma once

namespace gridsift {

// White space as C's isspace sees it in the C locale: space, or one of
// \t \n \v \f \r, which are consecutive in every execution character set C++
// allows.
constexpr bool is_space(char c) {
  return c == ' ' || static_cast<unsigned char>(c - '\t') < 5;
}

// True for a separator the general reader drops without a second look:
// white space, and the , ; : | that files use between values. Any other
// byte it drops as a separator is a loose one (a typo such as 51234x5.678),
// which it counts and warns of, so the common-line readers take no line with
// one.
constexpr bool is_plain_separator(char c) {
  return is_space(c) || c == ',' || c == ';' || c == ':' || c == '|';
}

}  // namespace gridsift
