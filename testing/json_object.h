// Test support: reads back one flat JSON object (string, number, null, true
// and false values), strictly by the JSON grammar, so that a test sees
// whether a program's JSON output is valid and what it says.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace gridsift::testing_support {

struct JsonValue {
  enum class Kind { string, number, null, boolean } kind = Kind::null;
  std::string text;  // a string decoded to UTF-8; a number or literal as written
};

// The members of the object that `text` holds (white space around it
// allowed), or nothing when `text` is not exactly one valid flat JSON object
// or repeats a key.
std::optional<std::map<std::string, JsonValue>> parse_json_object(std::string_view text);

}  // namespace gridsift::testing_support
