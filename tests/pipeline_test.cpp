// The whole data path on in-memory inputs: every thread count and block
// size, so that block edges fall at every place in a line, must give the
// bytes and the failures that the plain rule gives.
#include "pipeline/pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/parse_words.h"
#include "pipeline/offset_writer.h"
#include "pointfile/format.h"
#include "pointfile/line_reader.h"
#include "testing/in_memory.h"
#include "testing/throwing_conversions.h"

namespace gridsift {
namespace {

using testing_support::MemorySource;
using testing_support::StringSink;
using testing_support::Thinned;

Thinned thin(const std::string& input, std::int32_t step, unsigned threads, std::size_t block_size,
             bool positional) {
  return testing_support::thin_in_memory(input, step, threads, block_size, positional);
}

// The plain rule on a whole input: the first `skip` lines passed over, every
// other line parsed, the row width found, every column_step-th point of every
// row_step-th complete row formatted. Fills the counts a run reports.
std::string reference(std::string input, std::uint64_t row_step, std::uint64_t column_step,
                      std::uint64_t skip = 0, ThinResult* counts = nullptr) {
  for (std::uint64_t i = 0; i < skip; ++i) {
    const std::size_t end = input.find('\n');
    input.erase(0, end == std::string::npos ? input.size() : end + 1);
  }
  if (skip == 0 && input.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    input.erase(0, kByteOrderMark.size());
  }
  std::vector<GridPoint> points;
  std::size_t begin = 0;
  while (begin < input.size()) {
    std::size_t end = input.find('\n', begin);
    const std::size_t next = end == std::string::npos ? input.size() : end + 1;
    if (end == std::string::npos) end = input.size();
    if (end > begin && input[end - 1] == '\r') --end;
    points.push_back(parse_point_line(input.substr(begin, end - begin)));
    begin = next;
  }
  std::size_t width = points.size();
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (points[i].column == points[0].column) {
      width = i;
      break;
    }
  }
  std::string text;
  if (width == 0) return text;
  std::uint64_t kept = 0;
  for (std::size_t r = 0; r < points.size() / width; r += row_step) {
    for (std::size_t c = 0; c < width; c += column_step) {
      char line[kMaxPointText];
      text.append(line, format_point(line, points[r * width + c]));
      ++kept;
    }
  }
  if (counts != nullptr) {
    counts->counts.points = points.size();
    counts->counts.row_width = width;
    counts->counts.complete_rows = points.size() / width;
    counts->counts.incomplete_row_points = points.size() % width;
    counts->counts.kept_points = kept;
    counts->output_bytes = text.size();
  }
  return text;
}

std::string reference(const std::string& input, std::int32_t step) {
  return reference(input, static_cast<std::uint64_t>(step), static_cast<std::uint64_t>(step));
}

// Columns first_column to first_column + width - 1.
std::string grid_text(int rows, int width, int extra, const char* line_end = "\n",
                      int first_column = 0) {
  std::string text;
  for (int r = 0; r <= rows; ++r) {
    for (int c = 0; c < (r < rows ? width : extra); ++c) {
      text += std::to_string(first_column + c) + " " + std::to_string(r) + " " +
              std::to_string(c * 0.37 + r) + " -" + std::to_string(r * 1.5) + line_end;
    }
  }
  return text;
}

struct Input {
  const char* what;
  std::string text;
};

std::vector<Input> inputs() {
  std::string mixed;  // lines in other forms among common ones
  for (int i = 0; i < 60; ++i) {
    mixed += std::to_string(i % 12) + (i % 5 == 0 ? "\t7\t1e1\t" : " 7 1,5 ") + std::to_string(i) +
             (i % 7 == 0 ? "\r\n" : "\n");
  }
  return {
      {"empty", ""},
      {"one line without line end", "0 0 1.5 2.5"},
      {"one row", grid_text(0, 0, 9)},
      {"7 x 7", grid_text(7, 7, 0)},
      {"9 x 13 with CR LF", grid_text(9, 13, 0, "\r\n")},
      {"an incomplete last row", grid_text(6, 8, 5)},
      {"a last row missing one point", grid_text(5, 11, 10)},
      {"a last line without line end", grid_text(4, 5, 0).substr(0, grid_text(4, 5, 0).size() - 1)},
      {"byte-order mark", std::string(kByteOrderMark) + grid_text(3, 4, 0)},
      {"rows longer than blocks", grid_text(4, 150, 0)},
      {"a line longer than any block",
       "0 0 1 1\n1 0 2 2" + std::string(3000, ' ') + "\n0 1 3 3\n1 1 4 4\n"},
      {"mixed forms", mixed},
      // Rows end where the first column comes back: blocks parsed before
      // the first one is placed list their lines again.
      {"columns from 100", grid_text(9, 13, 4, "\n", 100)},
      {"columns from -7", grid_text(6, 8, 5, "\n", -7)},
  };
}

TEST(ThinStream, GivesThePlainRulesBytesForEveryThreadCountAndBlockSize) {
  for (const Input& input : inputs()) {
    for (const std::int32_t step : {2, 3}) {
      const std::string expected = reference(input.text, step);
      for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        for (const std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{16}, std::size_t{61},
              std::size_t{1000}, std::size_t{1} << 19}) {
          for (const bool positional : {false, true}) {
            for (const bool positional_output : {false, true}) {
              ThinSettings settings;
              settings.row_step = settings.column_step = static_cast<std::uint64_t>(step);
              settings.threads = threads;
              settings.block_size = block;
              const Thinned run = testing_support::thin_in_memory(input.text, settings, positional,
                                                                  7, positional_output);
              ASSERT_EQ(run.result.outcome, ThinOutcome::done)
                  << input.what << ": " << run.result.line << " "
                  << documented_text(run.result.failure.error);
              ASSERT_EQ(run.text, expected)
                  << input.what << ", step " << step << ", " << threads << " threads, blocks of "
                  << block << (positional ? ", positional" : ", in order")
                  << (positional_output ? ", written at offsets" : ", written in order");
            }
          }
        }
      }
    }
  }
}

TEST(ThinStream, ThinningTwiceKeepsWhatThinningOnceByTheProductKeeps) {
  struct Case {
    int rows, width, first, second;
  };
  for (const Case c :
       {Case{7, 7, 2, 2}, Case{9, 13, 2, 3}, Case{25, 10, 3, 2}, Case{16, 16, 4, 4}}) {
    const std::string original = grid_text(c.rows, c.width, 0);
    const std::string twice =
        thin(thin(original, c.first, 2, 64, true).text, c.second, 3, 16, false).text;
    EXPECT_EQ(twice, thin(original, c.first * c.second, 1, 1 << 19, false).text)
        << c.rows << " x " << c.width << ", steps " << c.first << " and " << c.second;
  }
}

TEST(ThinStream, ReportsTheFirstMalformedLineWhicheverBlockFailsFirst) {
  // Two malformed lines, one early and one late: the early one is reported
  // however the blocks fall and whichever worker gets to its block first.
  std::string text = grid_text(40, 10, 0);
  const auto line_start = [&](int line) {
    std::size_t at = 0;
    for (int i = 1; i < line; ++i) at = text.find('\n', at) + 1;
    return at;
  };
  text.insert(line_start(350), "0 0 x 1\n");
  text.insert(line_start(23), "0 0 1.5\n");
  for (const unsigned threads : {1u, 2u, 8u}) {
    for (const std::size_t block : {std::size_t{3}, std::size_t{100}, std::size_t{4096}}) {
      for (const bool positional : {false, true}) {
        const Thinned run = thin(text, 2, threads, block, positional);
        EXPECT_EQ(run.result.outcome, ThinOutcome::malformed_line);
        EXPECT_EQ(run.result.line, 23u) << threads << " threads, blocks of " << block;
        EXPECT_EQ(documented_text(run.result.failure.error), "invalid string position");
        EXPECT_EQ(run.result.failure.error.code, ParseErrorCode::line_ends_early);
        EXPECT_EQ(run.result.failure.error.field, LineField::third);
        EXPECT_EQ(run.result.failure.value_text, "1.5");
      }
    }
  }
}

TEST(ThinStream, AReadErrorOrARefusedWriteEndsTheRun) {
  const std::string text = grid_text(30, 10, 0);
  for (const unsigned threads : {1u, 4u}) {
    for (const bool positional : {false, true}) {
      MemorySource failing(text, positional, 64, text.size() / 2);
      StringSink sink;
      ThinSettings settings;
      settings.threads = threads;
      settings.block_size = 256;
      EXPECT_EQ(thin_stream(failing, sink, settings).outcome, ThinOutcome::unreadable);

      for (const bool positional_output : {false, true}) {
        MemorySource source(text, positional, 64);
        StringSink full(100, positional_output);
        EXPECT_EQ(thin_stream(source, full, settings).outcome, ThinOutcome::write_failed);
      }
    }
  }
}

// An input whose reads from `fail_at` on find no memory, as a read into a
// fresh buffer may not.
class OutOfMemorySource : public MemorySource {
 public:
  OutOfMemorySource(const std::string& text, bool positional, std::size_t fail_at)
      : MemorySource(text, positional, 64), fail_at_(fail_at) {}
  std::ptrdiff_t read(char* data, std::size_t size) override {
    if (position_ >= fail_at_) throw std::bad_alloc();
    const std::ptrdiff_t got = MemorySource::read(data, size);
    if (got > 0) position_ += static_cast<std::size_t>(got);
    return got;
  }
  std::ptrdiff_t read_at(char* data, std::size_t size, std::uint64_t offset) override {
    if (offset >= fail_at_) throw std::bad_alloc();
    return MemorySource::read_at(data, size, offset);
  }

 private:
  std::size_t fail_at_;
  std::size_t position_ = 0;
};

// An output that finds no memory for its first write, in order or, when
// `positional`, at an offset on a worker.
class OutOfMemorySink : public ByteSink {
 public:
  explicit OutOfMemorySink(bool positional) : positional_(positional) {}
  bool write(const char*, std::size_t) override { throw std::bad_alloc(); }
  bool positional() const override { return positional_; }
  bool write_at(const char*, std::size_t, std::uint64_t) override { throw std::bad_alloc(); }

 private:
  bool positional_;
};

TEST(ThinStream, AnAllocationFailureOnAnyThreadEndsTheRunAsOutOfMemory) {
  // The failure is met on a worker (a positional read) or on the thread that
  // claims blocks (an in-order read) or writes them; every thread is joined
  // and the run reports it, whatever the number of threads.
  const std::string text = grid_text(30, 10, 0);
  for (const unsigned threads : {1u, 2u, 8u}) {
    for (const bool positional : {false, true}) {
      ThinSettings settings;
      settings.threads = threads;
      settings.block_size = 256;
      OutOfMemorySource source(text, positional, text.size() / 2);
      StringSink sink;
      EXPECT_EQ(thin_stream(source, sink, settings).outcome, ThinOutcome::out_of_memory)
          << threads << " threads" << (positional ? ", positional" : "");
      for (const bool positional_output : {false, true}) {
        MemorySource whole(text, positional, 64);
        OutOfMemorySink refusing(positional_output);
        EXPECT_EQ(thin_stream(whole, refusing, settings).outcome, ThinOutcome::out_of_memory)
            << threads << " threads" << (positional ? ", positional" : "")
            << (positional_output ? ", written at offsets" : "");
      }
    }
  }
}

TEST(ThinStream, RowsWiderThanWhatIsHeldInMemoryAreWrittenWholeOrNotAtAll) {
  // The kept points of an open row: spilled beyond a small bound for an
  // output written in order, written at once and cut back for an output that
  // can be; a last row that never completes leaves nothing either way.
  const std::vector<Input> cases = {
      {"wide rows", grid_text(5, 300, 0)},
      {"wide rows and an incomplete last one", grid_text(4, 300, 299)},
      {"one wide row", grid_text(0, 0, 400)},
  };
  for (const Input& input : cases) {
    ThinResult expected;
    const std::string text = reference(input.text, 2, 3, 0, &expected);
    for (const std::size_t in_memory : {std::size_t{1}, std::size_t{100}, std::size_t{1} << 22}) {
      for (const unsigned threads : {1u, 4u}) {
        for (const std::size_t block : {std::size_t{16}, std::size_t{700}, std::size_t{1} << 19}) {
          for (const bool positional_output : {false, true}) {
            ThinSettings settings;
            settings.row_step = 2;
            settings.column_step = 3;
            settings.threads = threads;
            settings.block_size = block;
            settings.held_in_memory = in_memory;
            const Thinned run =
                testing_support::thin_in_memory(input.text, settings, true, 64, positional_output);
            const std::string what = std::string(input.what) + ", " + std::to_string(in_memory) +
                                     " bytes held, " + std::to_string(threads) +
                                     " threads, blocks of " + std::to_string(block) +
                                     (positional_output ? ", cut back" : ", held back");
            ASSERT_EQ(run.result.outcome, ThinOutcome::done) << what;
            EXPECT_EQ(run.text, text) << what;
            EXPECT_EQ(run.result.output_bytes, expected.output_bytes) << what;
          }
        }
      }
    }
  }
}

// An output that can be written at offsets and notes where each write
// started and ended; it refuses the write that would reach `limit`.
class NotingSink : public StringSink {
 public:
  explicit NotingSink(std::size_t limit) : StringSink(limit, true) {}
  bool write_at(const char* data, std::size_t size, std::uint64_t offset) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      writes.emplace_back(offset, offset + size);
    }
    return StringSink::write_at(data, size, offset);
  }
  bool write_pieces_at(const Piece* pieces, std::size_t count, std::uint64_t offset) override {
    std::uint64_t size = 0;
    for (std::size_t k = 0; k < count; ++k) size += pieces[k].size;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      writes.emplace_back(offset, offset + size);
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (!StringSink::write_at(pieces[k].data, pieces[k].size, offset)) return false;
      offset += pieces[k].size;
    }
    return true;
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;

 private:
  std::mutex mutex_;
};

TEST(ThinStream, AnOutputWrittenAtOffsetsIsWrittenInPiecesEndingOnBoundaries) {
  // The texts are written one after another, each write but the last ending
  // on a boundary (the bytes past it written with the next text): the same
  // bytes as an output written in order, whatever the texts' lengths, with
  // a last row cut back and with kept lines copied as read; a refused write
  // anywhere fails the run.
  const std::string grid = grid_text(80, 2400, 0);
  const std::string incomplete = grid_text(80, 2400, 1100);
  struct Case {
    const char* what;
    const std::string& text;
    bool verbatim;
  };
  const Case cases[] = {
      {"formatted", grid, false},
      {"copied as read", grid, true},
      {"copied as read, an incomplete last row", incomplete, true},
  };
  for (const Case& c : cases) {
    for (const unsigned threads : {1u, 8u}) {
      for (const std::size_t block : {std::size_t{3000}, std::size_t{1} << 18}) {
        SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(threads) + " threads, blocks of " +
                     std::to_string(block));
        ThinSettings settings;
        settings.verbatim = c.verbatim;
        settings.threads = threads;
        settings.block_size = block;
        const Thinned in_order = testing_support::thin_in_memory(c.text, settings, true, 64, false);
        ASSERT_EQ(in_order.result.outcome, ThinOutcome::done);
        ASSERT_GT(in_order.text.size(), 3 * kOutputAlignment);

        MemorySource source(c.text, true, 64);
        NotingSink sink(std::string::npos);
        ASSERT_EQ(thin_stream(source, sink, settings).outcome, ThinOutcome::done);
        EXPECT_TRUE(sink.text == in_order.text);
        ASSERT_FALSE(sink.writes.empty());
        std::uint64_t end = 0;
        for (std::size_t k = 0; k + 1 < sink.writes.size(); ++k) {
          EXPECT_EQ(sink.writes[k].first, end);
          EXPECT_EQ(sink.writes[k].second % kOutputAlignment, 0u);
          end = sink.writes[k].second;
        }
        EXPECT_EQ(sink.writes.back().first, end);

        for (const std::size_t limit :
             {kOutputAlignment - 1, 3 * kOutputAlignment + 5, in_order.text.size() - 1}) {
          MemorySource again(c.text, true, 64);
          NotingSink refusing(limit);
          EXPECT_EQ(thin_stream(again, refusing, settings).outcome, ThinOutcome::write_failed)
              << "refused from " << limit;
        }
      }
    }
  }
}

TEST(ThinStream, CountsTheLinesItRead) {
  const Thinned run = thin(grid_text(6, 8, 5), 2, 3, 40, true);
  EXPECT_EQ(run.result.counts.points, 53u);
}

TEST(ThinStream, StepsEachAxisOnItsOwnAfterTheSkippedLinesAndCountsWhatItKept) {
  // Different steps for rows and columns, lines skipped at the start
  // (malformed ones too, unexamined), over every way the blocks can fall:
  // the bytes and the counts of the plain rule.
  const std::string header = "x y first last\nnot a point\r\n";
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t header_lines;
  };
  const std::vector<Case> cases = {
      {"no header", grid_text(9, 13, 5), 0},
      {"two header lines", header + grid_text(9, 13, 5), 2},
      {"a byte-order mark in a skipped line",
       std::string(kByteOrderMark) + header + grid_text(4, 7, 0), 2},
      {"a header line longer than the blocks",
       std::string(5000, 'h') + "\n" + header + grid_text(6, 5, 2), 3},
      {"nothing after the skipped lines", header, 2},
  };
  struct Steps {
    std::uint64_t row, column;
  };
  for (const Case& input : cases) {
    // The header alone, and one point more.
    for (const std::uint64_t skip : {input.header_lines, input.header_lines + 1}) {
      for (const Steps steps : {Steps{1, 1}, Steps{1, 3}, Steps{4, 1}, Steps{3, 2}, Steps{2, 5}}) {
        ThinResult expected;
        const std::string text = reference(input.text, steps.row, steps.column, skip, &expected);
        for (const unsigned threads : {1u, 3u}) {
          for (const std::size_t block : {std::size_t{1}, std::size_t{16}, std::size_t{1000}}) {
            for (const bool positional : {false, true}) {
              ThinSettings settings;
              settings.row_step = steps.row;
              settings.column_step = steps.column;
              settings.skip_lines = skip;
              settings.threads = threads;
              settings.block_size = block;
              const Thinned run = testing_support::thin_in_memory(input.text, settings, positional);
              const std::string what = std::string(input.what) + ", skip " + std::to_string(skip) +
                                       ", steps " + std::to_string(steps.row) + " x " +
                                       std::to_string(steps.column) + ", " +
                                       std::to_string(threads) + " threads, blocks of " +
                                       std::to_string(block) + (positional ? ", positional" : "");
              ASSERT_EQ(run.result.outcome, ThinOutcome::done) << what << ": " << run.result.line;
              ASSERT_EQ(run.text, text) << what;
              EXPECT_EQ(run.result.counts.points, expected.counts.points) << what;
              EXPECT_EQ(run.result.counts.row_width, expected.counts.row_width) << what;
              EXPECT_EQ(run.result.counts.complete_rows, expected.counts.complete_rows) << what;
              EXPECT_EQ(run.result.counts.incomplete_row_points,
                        expected.counts.incomplete_row_points)
                  << what;
              EXPECT_EQ(run.result.counts.kept_points, expected.counts.kept_points) << what;
              EXPECT_EQ(run.result.counts.kept_rows * run.result.counts.kept_columns,
                        expected.counts.kept_points)
                  << what;
              EXPECT_EQ(run.result.output_bytes, expected.output_bytes) << what;
            }
          }
        }
      }
    }
  }
}

TEST(ThinStream, CountsMalformedLinesFromTheInputsFirstLineAfterSkippedOnes) {
  // Line 5 of the input is the first one that does not parse; the skipped
  // lines before it count, the malformed skipped line 2 is never examined.
  const std::string text = "header\n0 0 x 1\n0 0 1 1\n1 0 2 2\n0 1 3\n1 1 4 4\n";
  for (const unsigned threads : {1u, 4u}) {
    for (const bool positional : {false, true}) {
      ThinSettings settings;
      settings.skip_lines = 2;
      settings.threads = threads;
      settings.block_size = 8;
      const Thinned run = testing_support::thin_in_memory(text, settings, positional);
      EXPECT_EQ(run.result.outcome, ThinOutcome::malformed_line);
      EXPECT_EQ(run.result.line, 5u) << threads << " threads";
      EXPECT_EQ(documented_text(run.result.failure.error), "invalid string position");
    }
  }
}

// The plain rule's verdict on an input that may not parse: the first line
// that fails as a whole line (1-based, the skipped lines counted), with its
// error, or else the thinned text.
struct Verdict {
  std::uint64_t line = 0;
  LineFailure failure;
  std::string text;
};

Verdict reference_verdict(const std::string& input, std::uint64_t step, std::uint64_t skip,
                          LineGrammar grammar = LineGrammar::loose) {
  Verdict verdict;
  std::string rest = input;
  if (skip == 0 && rest.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    rest.erase(0, kByteOrderMark.size());
  }
  std::uint64_t number = 0;
  for (std::size_t begin = 0; begin < rest.size();) {
    std::size_t end = rest.find('\n', begin);
    const std::size_t next = end == std::string::npos ? rest.size() : end + 1;
    if (end == std::string::npos) end = rest.size();
    if (end > begin && rest[end - 1] == '\r') --end;
    const std::string line = rest.substr(begin, end - begin);
    begin = next;
    if (++number <= skip) continue;
    GridPoint point{};
    const char* const line_end = line.data() + line.size();
    const ParseError error =
        grammar == LineGrammar::strict  ? parse_strict_line(line, line_end, point)
        : grammar == LineGrammar::plain ? parse_plain_line(line, line_end, point)
                                        : parse_point_line_in_buffer(line, line_end, point);
    if (error.code != ParseErrorCode::none) {
      verdict.line = number;
      verdict.failure = line_failure(line, error);
      return verdict;
    }
  }
  verdict.text = reference(input, step, step, skip);
  return verdict;
}

TEST(ThinStream, ALineLongerThanABlockReadsAsItWouldWhole) {
  // A line longer than a block is held reduced, never whole: wherever its
  // length lies (in a number, a separator, after the fourth number), however
  // the blocks and the pieces a pipe hands over fall, the run writes the
  // plain rule's bytes or fails at the plain rule's line with its error.
  const std::string spaces(5000, ' ');
  const std::string zeros(5000, '0');
  std::string spaced_tabs;
  for (int i = 0; i < 100; ++i) spaced_tabs += std::string(100, ' ') + "\t";
  std::string many_fields;
  for (int i = 0; i < 3000; ++i) many_fields += " x";
  const std::string grid_after = "\n0 1 3.5 4.5\n1 1 4.5 5.5\n";
  const auto second_line = [&](const std::string& line) {
    return "0 0 1.5 2.5\n" + line + grid_after;
  };
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t skip;
  };
  const Case cases[] = {
      {"after the fourth number", second_line("1 0 2.5 3.5" + spaces), 0},
      {"in the first number", second_line(zeros + "1 0 2.5 3.5"), 0},
      {"in the second number", second_line("1 " + zeros + " 2.5 3.5"), 0},
      {"in the third number", second_line("1 0 2.5" + zeros + " 3.5"), 0},
      {"in the fourth number, a decimal comma", second_line("1 0 2.5 3,5" + zeros), 0},
      {"in the separators", second_line("1" + spaces + "0\t2.5" + spaces + "3.5"), 0},
      {"right after the fourth number", second_line("1 0 2.5 3.5e" + spaces), 0},
      {"a CR LF line end", second_line("1 0 2.5 3.5" + spaces + "\r"), 0},
      {"a line of exactly a block", second_line("1 0 2.5 3.500000"), 0},
      {"a line of a block with its line end", second_line("1 0 2.5 3.50000"), 0},
      {"the last line without a line end",
       "0 0 1.5 2.5\n1 0 2.5 3.5\n0 1 3.5 4.5\n1 1 4.5 5.5" + spaces, 0},
      {"the first line, after a byte-order mark",
       std::string(kByteOrderMark) + "0 0 1.5 2.5" + spaces + "\n1 0 2.5 3.5" + grid_after, 0},
      {"skipped lines", "header" + spaces + "\nmore" + spaces + "\n" + second_line("1 0 2.5 3.5"),
       2},
      {"skipped lines, then a malformed line",
       "header" + spaces + "\n" + second_line("1 0 2.5" + spaces), 1},
      {"an integer out of range", second_line("1" + zeros + " 0 2.5 3.5"), 0},
      {"no fourth number", second_line("1 0 2.5" + spaces), 0},
      {"no fourth number, a CR LF line end", second_line("1 " + zeros + "0 2.5\r"), 0},
      {"a CR dropped after the second number", second_line("1 " + zeros + "\r\r"), 0},
      {"a value that is no number", second_line("1 0 abc" + std::string(5000, 'x') + " 3.5"), 0},
      // Values longer than a failure quotes: their length is the one read.
      {"a value of 65 characters that is no number",
       second_line("1 " + std::string(65, 'x') + " 2.5 3.5"), 0},
      {"a value of 80 characters that is no number, a CR LF line end",
       second_line("1 0 2.5 -" + std::string(79, 'x') + "\r"), 0},
      {"a number of 80 characters out of range", second_line(std::string(80, '7') + " 0 2.5 3.5"),
       0},
      {"a real of 5000 characters out of range",
       second_line("1 0 " + std::string(4990, '9') + ".5e+00001 3.5"), 0},
      {"a malformed line after a long one",
       "0 0 1.5 2.5\n1 0 2.5 3.5" + spaces + "\n0 1 x 4.5" + grid_after, 0},
      {"the last line, malformed, without a line end",
       "0 0 1.5 2.5\n1 0 2.5 3.5\n0 1 3.5 " + spaces, 0},
      // What the strict grammar looks at far along a line.
      {"a fifth field", second_line("1 0 2.5 3.5" + spaces + "100.0" + spaces), 0},
      {"white space after , and before the line end",
       second_line("1,0," + spaces + "2.5," + spaces + "3.5" + spaces + "\r"), 0},
      {"a fifth field after a comma", second_line("1,0,2.5,3.5" + spaces + "," + zeros), 0},
      {"white space inside a field", second_line("1;0;2.5" + spaces + "x" + spaces + ";3.5"), 0},
      {"long text after the fourth number", second_line("1 0 2.5 3.5 " + std::string(5000, 'x')),
       0},
      {"many short fields", second_line("1 0 2.5 3.5" + many_fields), 0},
      {"white space cut in many places after the fourth number",
       second_line("1 0 2.5 3.5" + spaced_tabs + "x" + spaced_tabs), 0},
      {"white space only, in many places, after the fourth number",
       second_line("1 0 2.5 3.5" + spaced_tabs + "\r"), 0},
      {"a long fifth field after a comma, white space inside",
       second_line("1,0,2.5,3.5, " + std::string(5000, 'x') + spaced_tabs + "y" + spaced_tabs +
                   ",z"),
       0},
      {"a long fourth number", second_line("1 0 2.5 0." + zeros + zeros + "1"), 0},
      {"a long fourth value that is no number", second_line("1 0 2.5 3" + zeros + zeros + "x"), 0},
      {"a long fourth value that is no number from its second character",
       second_line("1 0 2.5 3x" + zeros + zeros), 0},
      {"a long value that is no number after a semicolon",
       second_line("1;" + std::string(5000, 'x') + spaced_tabs + "y;2,5;3,5"), 0},
      {"a long number far along", second_line("1 0" + spaces + "2." + zeros + "5 3.5"), 0},
      {"white space of many kinds between fields", second_line("1 0 2.5" + spaced_tabs + "3.5"), 0},
      {"a long integer that is no number at its end", second_line("1 " + zeros + zeros + "7x 2 3"),
       0},
      {"a long real, white space before the comma after it",
       second_line("1,0,2." + zeros + zeros + "5" + spaces + ",3.5"), 0},
      {"text after white space inside a field, far along",
       second_line("1,0," + zeros + spaced_tabs + "x" + spaces + ",3.5"), 0},
      {"white space in many places inside a field",
       second_line("1,0,2.5 " + spaced_tabs + "x" + spaced_tabs + "y" + spaced_tabs + ",3.5"), 0},
      // Text glued to a number by a loose separator, far along or long.
      {"long text glued to the third number", second_line("1 0 2.5x" + zeros + " 3.5"), 0},
      {"long text glued to the fourth number", second_line("1 0 2.5 3.5" + std::string(5000, 'x')),
       0},
      {"text glued to a long number", second_line("1 0 2." + zeros + "7x5 3.5"), 0},
      {"text glued through several fields", second_line("1x0y" + zeros + "z2 3.5 4.5"), 0},
      {"an e that opens no exponent, far along", second_line("1 0" + spaces + "2.5e-" + zeros), 0},
      {"a glued value that then fails", second_line("1 0 2.5" + zeros + "xy" + zeros + " 3.5"), 0},
      {"text glued to a number before a CR LF line end", second_line("1 0 2.5 3" + zeros + "e\r"),
       0},
  };
  for (const Case& c : cases) {
    const Verdict lenient = reference_verdict(c.text, 2, c.skip, LineGrammar::loose);
    for (const LineGrammar grammar :
         {LineGrammar::loose, LineGrammar::plain, LineGrammar::strict}) {
      const Verdict expected = reference_verdict(c.text, 2, c.skip, grammar);
      // The plain grammar reads a line as the loose one does up to its
      // first loose separator, and the line reduced alike: only a line
      // that has one, whose verdicts then differ, is read otherwise.
      if (grammar == LineGrammar::plain && expected.line == lenient.line &&
          expected.text == lenient.text &&
          expected.failure.error.code == lenient.failure.error.code &&
          expected.failure.value_length == lenient.failure.value_length) {
        continue;
      }
      for (const unsigned threads : {1u, 3u}) {
        for (const std::size_t block : {std::size_t{16}, std::size_t{61}, std::size_t{4096}}) {
          for (const bool positional : {false, true}) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
              SCOPED_TRACE(std::string(c.what) +
                           (grammar == LineGrammar::strict  ? ", strict, "
                            : grammar == LineGrammar::plain ? ", plain, "
                                                            : ", lenient, ") +
                           std::to_string(threads) + " threads, blocks of " +
                           std::to_string(block) +
                           (positional ? ", positional" : ", in order, pieces of ") +
                           (positional ? "" : std::to_string(piece)));
              ThinSettings settings;
              settings.skip_lines = c.skip;
              settings.strict = grammar == LineGrammar::strict;
              settings.lenient = grammar == LineGrammar::loose;
              settings.threads = threads;
              settings.block_size = block;
              std::uint64_t bytes = 0;
              settings.on_written = [&](std::uint64_t b, std::uint64_t) { bytes += b; };
              const Thinned run =
                  testing_support::thin_in_memory(c.text, settings, positional, piece);
              if (expected.line == 0) {
                ASSERT_EQ(run.result.outcome, ThinOutcome::done)
                    << run.result.line << ": " << documented_text(run.result.failure.error);
                EXPECT_EQ(run.text, expected.text);
                // Every byte of the input is counted, the reduced line's too.
                const std::size_t mark =
                    c.text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0
                        ? kByteOrderMark.size()
                        : 0;
                EXPECT_EQ(bytes, c.text.size() - mark);
              } else {
                ASSERT_EQ(run.result.outcome, ThinOutcome::malformed_line);
                EXPECT_EQ(run.result.line, expected.line);
                const LineFailure& failure = run.result.failure;
                EXPECT_EQ(failure.error.code, expected.failure.error.code);
                EXPECT_EQ(failure.error.field, expected.failure.error.field);
                EXPECT_EQ(failure.value_text, expected.failure.value_text);
                EXPECT_EQ(failure.value_length, expected.failure.value_length);
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace gridsift
