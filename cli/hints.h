// Hints for the usual wrong files: an archive, UTF-16 text, a header line. They say what the file
// is and how to proceed, on the standard-error line that follows a malformed-line message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "pipeline/pipeline.h"

namespace gridsift {

// What the first bytes of a file say it is, when it is not text a GCP file
// could be.
enum class FileKind : std::uint8_t { text, zip, utf16 };

// The kind of data that starts with `head` (the file's first bytes, as many
// as there are up to kHeadBytes): the signature of a zip archive, a UTF-16
// byte-order mark, or UTF-16 text without one (a NUL in every other byte and
// in no byte between); text otherwise. (Compressed data is read as the text
// it holds, compression/compression.h.)
FileKind kind_of_data(std::string_view head);

// How many first bytes of an input the hints look at.
inline constexpr std::size_t kHeadBytes = 64;

// What the run was asked to do, for the command a hint suggests.
struct HintContext {
  std::string input;   // as typed; "-" for standard input
  std::string step;    // as typed
  std::string output;  // as typed or defaulted
};

// The hint for an input of `kind` that failed on its first examined line:
// "gridsift: PATH: this is a zip archive; extract the GCP file from it
// first, e.g. unzip -p PATH | gridsift - STEP OUTPUT" and the like, without
// line end; empty for text.
std::string wrong_file_hint(FileKind kind, const HintContext& context);

// True when the first line of `head` (up to its line end or the end of
// `head`) starts, after blanks, with something no number starts with: a
// header such as "column row x y" or "# exported ...".
bool looks_like_header(std::string_view head);

// A source that passes everything through to another and keeps a copy of
// the input's first kHeadBytes bytes as they go by, from read or read_at
// (any thread).
class HeadKeepingSource : public ByteSource {
 public:
  explicit HeadKeepingSource(ByteSource& source) : source_(source) {}

  std::ptrdiff_t read(char* data, std::size_t size) override;
  bool size(std::uint64_t& bytes) const override { return source_.size(bytes); }
  std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) override;

  // The first bytes seen, without gaps: from offset 0 up to the first byte
  // not yet read. Call when no read is under way.
  std::string_view head() const { return std::string_view(head_, head_size_); }

 private:
  void keep(const char* data, std::size_t size, std::uint64_t offset);

  ByteSource& source_;
  std::uint64_t position_ = 0;  // of read()
  std::mutex mutex_;            // read_at runs on several threads
  char head_[kHeadBytes] = {};
  bool have_[kHeadBytes] = {};
  std::size_t head_size_ = 0;
};

}  // namespace gridsift
