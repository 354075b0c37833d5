#include "cli/hints.h"

#include <algorithm>

#include "system/system.h"

namespace gridsift {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// `text` as one word of a command line: quoted when it holds anything a
// shell (or cmd.exe) would split or interpret.
std::string quoted(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '/' || c == '+' || c == ',' || c == ':' || c == '@' ||
           c == '=' || c == '\\' || static_cast<unsigned char>(c) >= 0x80;
  });
  return plain ? text : system::quoted_for_shell(text);
}

// UTF-16 text without a byte-order mark: every other byte is NUL (the high
// bytes of ASCII characters), and no byte between them is; two characters at
// least.
bool looks_like_utf16(std::string_view head) {
  const std::size_t pairs = head.size() / 2;
  if (pairs < 2) return false;
  for (std::size_t nul : {std::size_t{0}, std::size_t{1}}) {
    bool all = true;
    for (std::size_t i = 0; i < pairs && all; ++i) {
      all = head[2 * i + nul] == '\0' && head[2 * i + 1 - nul] != '\0';
    }
    if (all) return true;
  }
  return false;
}

}  // namespace

FileKind kind_of_data(std::string_view head) {
  using namespace std::string_view_literals;
  if (starts_with(head, "PK\x03\x04"sv) || starts_with(head, "PK\x05\x06"sv)) return FileKind::zip;
  if (starts_with(head, "\xff\xfe"sv) || starts_with(head, "\xfe\xff"sv)) return FileKind::utf16;
  if (looks_like_utf16(head)) return FileKind::utf16;
  return FileKind::text;
}

std::string wrong_file_hint(FileKind kind, const HintContext& context) {
  const bool from_file = context.input != "-";
  const std::string start = "gridsift: " + context.input + ": ";
  // What the input piped through `tool` and into gridsift looks like.
  const auto piped = [&](const char* tool) {
    return std::string(tool) + " " + (from_file ? quoted(context.input) : std::string("FILE")) +
           " | gridsift - " + quoted(context.step) + " " + quoted(context.output);
  };
  switch (kind) {
    case FileKind::zip:
      return start + "this is a zip archive; extract the GCP file from it first, e.g. " +
             piped("unzip -p");
    case FileKind::utf16:
      return start +
             "this text is UTF-16 (as PowerShell's > writes it); convert it to UTF-8 first, e.g. " +
             system::utf16_conversion_command(from_file ? quoted(context.input)
                                                        : std::string("FILE"));
    case FileKind::text:
      break;
  }
  return std::string();
}

bool looks_like_header(std::string_view head) {
  const std::string_view line = head.substr(0, head.find('\n'));
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return false;
  const char c = line[start];
  return !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == ',');
}

void HeadKeepingSource::keep(const char* data, std::size_t size, std::uint64_t offset) {
  if (offset >= kHeadBytes) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto begin = static_cast<std::size_t>(offset);
  const std::size_t end = std::min(kHeadBytes, begin + size);
  for (std::size_t i = begin; i < end; ++i) {
    head_[i] = data[i - begin];
    have_[i] = true;
  }
  while (head_size_ < kHeadBytes && have_[head_size_]) ++head_size_;
}

std::ptrdiff_t HeadKeepingSource::read(char* data, std::size_t size) {
  const std::ptrdiff_t got = source_.read(data, size);
  if (got > 0) {
    keep(data, static_cast<std::size_t>(got), position_);
    position_ += static_cast<std::uint64_t>(got);
  }
  return got;
}

std::ptrdiff_t HeadKeepingSource::read_at(char* data, std::size_t size, std::uint64_t offset) {
  const std::ptrdiff_t got = source_.read_at(data, size, offset);
  if (got > 0) keep(data, static_cast<std::size_t>(got), offset);
  return got;
}

}  // namespace gridsift
