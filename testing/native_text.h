// Test helper: text as the platform writes it in text mode.
#pragma once

#include <string>

namespace gridsift::testing_support {

// `text` with every LF written as the platform's line end (CR LF on Windows).
inline std::string native_lines(const std::string& text) {
#ifdef _WIN32
  std::string result;
  for (const char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
#else
  return text;
#endif
}

}  // namespace gridsift::testing_support
