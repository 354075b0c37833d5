#include "cli/summary.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "testing/json_object.h"

namespace gridsift {
namespace {

using testing_support::JsonValue;
using testing_support::parse_json_object;

RunSummary example() {
  RunSummary summary;
  summary.input = "grid.gcp";
  summary.output = "out.gcp";
  summary.counts = count_grid(23, 5, GridSteps{2, 2});
  summary.output_bytes = 96;
  summary.seconds = 0.5;
  return summary;
}

TEST(HumanSummary, SaysWhatWasReadAndWhatWasKept) {
  EXPECT_EQ(human_summary(example()),
            "gridsift: grid.gcp: 23 points, rows of 5: 4 complete rows and 3 points of an "
            "incomplete last row (not kept)\n"
            "gridsift: out.gcp: kept 3 columns x 2 rows = 6 points, 96 bytes\n"
            "gridsift: 0.500 s, 46 points/s\n");

  RunSummary check = example();
  check.output.clear();  // nothing written: no line about kept points
  check.counts = count_grid(20'000'000, 4000, GridSteps{});
  check.seconds = 2;
  EXPECT_EQ(human_summary(check),
            "gridsift: grid.gcp: 20000000 points, rows of 4000: 5000 complete rows\n"
            "gridsift: 2.000 s, 10.0 million points/s\n");

  RunSummary loose = example();
  loose.loose_lines = 2;
  EXPECT_EQ(human_summary(loose).substr(0, human_summary(loose).find('\n')),
            "gridsift: grid.gcp: 23 points, rows of 5: 4 complete rows and 3 points of an "
            "incomplete last row (not kept); 2 lines read with a loose separator");

  RunSummary empty = example();
  empty.counts = count_grid(0, 0, GridSteps{});
  empty.output_bytes = 0;
  empty.seconds = 0;
  EXPECT_EQ(human_summary(empty),
            "gridsift: grid.gcp: 0 points\n"
            "gridsift: out.gcp: kept 0 columns x 0 rows = 0 points, 0 bytes\n"
            "gridsift: less than 0.001 s\n");

  // A run under a millisecond (a check of a small grid) states no rate: the
  // clock's grain would make it up.
  RunSummary quick = example();
  quick.output.clear();
  for (const auto& [seconds, last_line] :
       {std::pair<double, const char*>{0.0004, "gridsift: less than 0.001 s\n"},
        {0.0009999, "gridsift: less than 0.001 s\n"},
        {0.001, "gridsift: 0.001 s, 23000 points/s\n"}}) {
    quick.seconds = seconds;
    const std::string text = human_summary(quick);
    EXPECT_EQ(text.substr(text.rfind("gridsift: ")), last_line) << seconds;
  }
}

// Read back by a JSON parser: every key, numbers as numbers, paths as the
// very strings given, whatever characters they hold.
TEST(JsonSummary, IsOneValidObjectOnOneLineThatReadsBackAsTheCounts) {
  const std::string paths[] = {
      "grid.gcp", "dir with spaces/\"quoted\"\\back\\slash.gcp", "tab\there\nnewline\x01\x1f\x7f",
      "M\xC3\xBCller/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x97\xBA.gcp",  // UTF-8 kept as it is
  };
  for (const std::string& path : paths) {
    RunSummary summary = example();
    summary.loose_lines = 7;
    summary.input = path;
    summary.output = path + "_2";
    const std::string text = json_summary(summary);
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
    const auto object = parse_json_object(text);
    ASSERT_TRUE(object.has_value()) << text;
    EXPECT_EQ(object->size(), 13U);
    const auto number = [&](const char* key) {
      const auto found = object->find(key);
      EXPECT_NE(found, object->end()) << key;
      if (found == object->end()) return std::string();
      EXPECT_EQ(found->second.kind, JsonValue::Kind::number) << key;
      return found->second.text;
    };
    EXPECT_EQ(object->at("input").kind, JsonValue::Kind::string);
    EXPECT_EQ(object->at("input").text, path);
    EXPECT_EQ(object->at("output").text, path + "_2");
    EXPECT_EQ(number("points"), "23");
    EXPECT_EQ(number("row_width"), "5");
    EXPECT_EQ(number("complete_rows"), "4");
    EXPECT_EQ(number("incomplete_row_points"), "3");
    EXPECT_EQ(number("loose_separator_lines"), "7");
    EXPECT_EQ(number("kept_columns"), "3");
    EXPECT_EQ(number("kept_rows"), "2");
    EXPECT_EQ(number("kept_points"), "6");
    EXPECT_EQ(number("output_bytes"), "96");
    EXPECT_EQ(object->at("format").kind, JsonValue::Kind::string);
    EXPECT_EQ(object->at("format").text, "gcp");
    EXPECT_EQ(std::stod(number("seconds")), 0.5);
  }
  RunSummary check = example();
  check.output.clear();
  const auto object = parse_json_object(json_summary(check));
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->at("output").kind, JsonValue::Kind::null);
  EXPECT_EQ(object->at("format").kind, JsonValue::Kind::null);
}

TEST(JsonString, EscapesWhatJsonRequiresAndReplacesBytesThatAreNotUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x00\x1f", 2), "\"\\u0000\\u001f\""},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      // Latin-1, a stray continuation byte, an overlong slash, a surrogate,
      // beyond U+10FFFF, a sequence cut short.
      {"M\xFCller", "\"M\xEF\xBF\xBDller\""},
      {"\x80", "\"\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xE6\x97", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(json_string(text), expected) << text;
    EXPECT_TRUE(parse_json_object("{\"k\":" + json_string(text) + "}").has_value()) << text;
  }
}

TEST(ParseJsonObject, RefusesWhatIsNotOneValidFlatObject) {
  for (const char* wrong :
       {"", "{", "{\"a\":1,}", "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":\"\t\"}",
        "{\"a\":1}{", "{\"a\":1,\"a\":2}", "{'a':1}", "{\"a\":\"\\ud800\"}", "{\"a\":nul}"}) {
    EXPECT_FALSE(parse_json_object(wrong).has_value()) << wrong;
  }
  const auto object = parse_json_object(" {\"a\" : -1.5e+3 , \"b\":\"\\u00e9\\ud83d\\uddfa\"} ");
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->at("a").text, "-1.5e+3");
  EXPECT_EQ(object->at("b").text, "\xC3\xA9\xF0\x9F\x97\xBA");
}

}  // namespace
}  // namespace gridsift
