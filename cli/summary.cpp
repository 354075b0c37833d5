#include "cli/summary.h"

#include <cstdio>

namespace gridsift {
namespace {

// The length of the valid UTF-8 sequence at text[i], or 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, a value
// beyond U+10FFFF, or a sequence cut short).
std::size_t utf8_sequence(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned lead = byte(i);
  std::size_t length = 0;
  unsigned low = 0x80;  // the least the second byte may be, against overlong forms
  unsigned high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

std::string printed(const char* format, double value) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, format, value);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

// The shortest run whose time and rate the summary states.
constexpr double kShortestTimed = 0.001;

// A rate a person reads at a glance.
std::string rate_text(std::uint64_t points, double seconds) {
  if (seconds <= 0) return std::string();
  const double rate = static_cast<double>(points) / seconds;
  if (rate >= 1e6) return printed("%.1f million points/s", rate / 1e6);
  return printed("%.0f points/s", rate);
}

}  // namespace

std::string json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
    } else if (const std::size_t length = utf8_sequence(text, i); length > 0) {
      out.append(text, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD REPLACEMENT CHARACTER
      ++i;
    }
  }
  out += '"';
  return out;
}

std::string human_summary(const RunSummary& summary) {
  const GridCounts& c = summary.counts;
  std::string text = "gridsift: " + summary.input + ": " + std::to_string(c.points) + " points";
  if (c.points > 0) {
    text += ", rows of " + std::to_string(c.row_width) + ": " + std::to_string(c.complete_rows) +
            (c.complete_rows == 1 ? " complete row" : " complete rows");
    if (c.incomplete_row_points > 0) {
      text += " and " + std::to_string(c.incomplete_row_points) +
              " points of an incomplete last row (not kept)";
    }
  }
  if (summary.loose_lines > 0) {
    text += "; " + std::to_string(summary.loose_lines) +
            (summary.loose_lines == 1 ? " line" : " lines") + " read with a loose separator";
  }
  text += '\n';
  if (!summary.output.empty()) {
    text += "gridsift: " + summary.output + ": kept " + std::to_string(c.kept_columns) +
            " columns x " + std::to_string(c.kept_rows) +
            " rows = " + std::to_string(c.kept_points) + " points, " +
            std::to_string(summary.output_bytes) + " bytes" +
            (summary.format == "gcp" ? std::string() : " (" + summary.format + ")") + "\n";
  }
  // Under a millisecond the clock's grain is most of the time measured: no
  // rate can be told from it.
  if (summary.seconds < kShortestTimed) {
    text += "gridsift: less than 0.001 s\n";
    return text;
  }
  text += "gridsift: " + printed("%.3f s", summary.seconds);
  const std::string rate = rate_text(c.points, summary.seconds);
  if (!rate.empty()) text += ", " + rate;
  text += '\n';
  return text;
}

std::string json_summary(const RunSummary& summary) {
  const GridCounts& c = summary.counts;
  const auto field = [](const char* key, const std::string& value) {
    return "\"" + std::string(key) + "\":" + value;
  };
  std::string text = "{";
  text += field("input", json_string(summary.input)) + ",";
  text += field("output", summary.output.empty() ? "null" : json_string(summary.output)) + ",";
  text += field("points", std::to_string(c.points)) + ",";
  text += field("row_width", std::to_string(c.row_width)) + ",";
  text += field("complete_rows", std::to_string(c.complete_rows)) + ",";
  text += field("incomplete_row_points", std::to_string(c.incomplete_row_points)) + ",";
  text += field("loose_separator_lines", std::to_string(summary.loose_lines)) + ",";
  text += field("kept_columns", std::to_string(c.kept_columns)) + ",";
  text += field("kept_rows", std::to_string(c.kept_rows)) + ",";
  text += field("kept_points", std::to_string(c.kept_points)) + ",";
  text += field("output_bytes", std::to_string(summary.output_bytes)) + ",";
  text += field("format", summary.output.empty() ? "null" : json_string(summary.format)) + ",";
  text += field("seconds", printed("%.6f", summary.seconds));
  text += "}\n";
  return text;
}

}  // namespace gridsift
