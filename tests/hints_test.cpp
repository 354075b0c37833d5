#include "cli/hints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/in_memory.h"

namespace gridsift {
namespace {

using namespace std::string_literals;

TEST(KindOfData, KnowsTheSignaturesOfTheUsualWrongFiles) {
  const std::pair<std::string, FileKind> cases[] = {
      // Compressed data is read as its text, so it is no wrong file.
      {"\x1f\x8b\x08\x00"s, FileKind::text},
      {"BZh91AY&SY"s, FileKind::text},
      {"PK\x03\x04\x14\x00"s, FileKind::zip},
      {"PK\x05\x06"s, FileKind::zip},  // an empty archive
      {"\xff\xfe"
       "0\x00 \x00"s,
       FileKind::utf16},
      {"\xfe\xff\x00"
       "0"s,
       FileKind::utf16},
      // UTF-16 without a byte-order mark: a NUL in every other byte.
      {"0\x00 \x00"
       "0\x00 \x00"s,
       FileKind::utf16},
      {"\x00"
       "0\x00 \x00"
       "1"s,
       FileKind::utf16},
      {"0\x00 \x00\x00\x00"s, FileKind::text},
      {"0\x00"s, FileKind::text},
      // Near misses are text: a cut signature, a header, a UTF-8 mark.
      {"PK\x03"s, FileKind::text},
      {"\xef\xbb\xbf"
       "0 0 1 2\n"s,
       FileKind::text},
      {"column row x y\n"s, FileKind::text},
      {""s, FileKind::text},
  };
  for (const auto& [head, kind] : cases) EXPECT_EQ(kind_of_data(head), kind) << head;
}

TEST(WrongFileHint, SaysWhatTheFileIsAndHowToProceed) {
  struct Case {
    FileKind kind;
    HintContext file;
    std::string hint;
  };
  const Case cases[] = {
      {FileKind::zip,
       {"g.zip", "2", "o"},
       "gridsift: g.zip: this is a zip archive; extract the GCP file from it first, e.g. "
       "unzip -p g.zip | gridsift - 2 o"},
      // Standard input has no name to put in the command.
      {FileKind::zip,
       {"-", "2", "o"},
       "gridsift: -: this is a zip archive; extract the GCP file from it first, e.g. "
       "unzip -p FILE | gridsift - 2 o"},
#ifdef _WIN32
      {FileKind::utf16,
       {"my grid.gcp", "2", "o"},
       "gridsift: my grid.gcp: this text is UTF-16 (as PowerShell's > writes it); convert it "
       "to UTF-8 first, e.g. in PowerShell: Get-Content \"my grid.gcp\" | Set-Content "
       "-Encoding utf8 utf8.gcp"},
#else
      {FileKind::utf16,
       {"my grid.gcp", "2", "o"},
       "gridsift: my grid.gcp: this text is UTF-16 (as PowerShell's > writes it); convert it "
       "to UTF-8 first, e.g. iconv -f UTF-16 -t UTF-8 'my grid.gcp' > utf8.gcp"},
      // Words a shell would split or expand are quoted.
      {FileKind::zip,
       {"it's $HOME.zip", " 2", "a b"},
       "gridsift: it's $HOME.zip: this is a zip archive; extract the GCP file from it first, "
       "e.g. unzip -p 'it'\\''s $HOME.zip' | gridsift - ' 2' 'a b'"},
#endif
      {FileKind::text, {"grid.gcp.gz", "4", "out.gcp"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrong_file_hint(c.kind, c.file), c.hint) << c.file.input;
  }
}

TEST(LooksLikeHeader, SeesTextWhereTheFirstLineShouldStartWithANumber) {
  EXPECT_TRUE(looks_like_header("column row x y\n0 0 1 2\n"));
  EXPECT_TRUE(looks_like_header("\"col\";\"row\""));
  EXPECT_TRUE(looks_like_header("# exported grid\n"));
  EXPECT_FALSE(looks_like_header("0 0 1.5e3 2\nheader later\n"));
  EXPECT_FALSE(looks_like_header(" -1,0,x,y"));
  EXPECT_FALSE(looks_like_header("  \r\n"));
  EXPECT_FALSE(looks_like_header("\n0 0 x y"));
  EXPECT_FALSE(looks_like_header(""));
}

// The head is whatever the data path reads first, in any order and pieces,
// from one thread or many.
TEST(HeadKeepingSource, KeepsTheInputsFirstBytesHoweverTheyAreRead) {
  std::string input;
  for (int i = 0; i < 40; ++i)
    input += std::to_string(i % 7) + " " + std::to_string(i / 7) + " 1 2\n";
  for (const bool positional : {false, true}) {
    for (const unsigned threads : {1U, 4U}) {
      for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{1000}}) {
        testing_support::MemorySource memory(input, positional, piece);
        HeadKeepingSource source(memory);
        testing_support::StringSink sink;
        ThinSettings settings;
        settings.threads = threads;
        settings.block_size = 16;
        ASSERT_EQ(thin_stream(source, sink, settings).outcome, ThinOutcome::done);
        EXPECT_EQ(source.head(), input.substr(0, kHeadBytes))
            << positional << " " << threads << " " << piece;
      }
    }
  }
}

}  // namespace
}  // namespace gridsift
