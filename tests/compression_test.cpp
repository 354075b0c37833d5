// Compressed input and output through the data path: what the formats'
// signatures and names say, every writable format written in chunks and
// read back, thinned on every thread count and block size, and damaged,
// cut, concatenated and empty streams.
#include "compression/compression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/in_memory.h"

namespace gridsift {
namespace {

using namespace std::string_literals;
using testing_support::MemorySource;
using testing_support::StringSink;

TEST(CompressionOfData, KnowsEachFormatsSignature) {
  const std::pair<std::string, Compression> cases[] = {
      {"\x1f\x8b\x08\x00"s, Compression::gzip},
      {"\xfd"
       "7zXZ\x00\x00"s,
       Compression::xz},
      {"\x28\xb5\x2f\xfd\x24"s, Compression::zstd},
      {"BZh91AY&SY"s, Compression::bzip2},
      // Near misses are text: a cut signature, a bzip2 block size out of range.
      {"\x1f"s, Compression::none},
      {"\xfd"
       "7zX"s,
       Compression::none},
      {"BZh0"s, Compression::none},
      {"BZh"s, Compression::none},
      {"0 0 1 2\n"s, Compression::none},
      {""s, Compression::none},
  };
  for (const auto& [head, compression] : cases) {
    EXPECT_EQ(compression_of_data(head), compression) << head;
  }
}

TEST(CompressionOfName, TakesTheLastExtensionOnly) {
  const std::pair<std::string, Compression> cases[] = {
      {"a.gcp.gz", Compression::gzip},   {"dir/a.zst", Compression::zstd},
      {"a.gcp.xz", Compression::xz},     {"a.bz2", Compression::bzip2},
      {"a.gz.gcp", Compression::none},   {"a.tgz", Compression::none},
      {".gz", Compression::none},        {"dir/.gz", Compression::none},
      {"dir\\.xz", Compression::none},   {"a.GZ", Compression::none},
      {"a.gcp_4.gz", Compression::gzip}, {"a.gcp", Compression::none},
  };
  for (const auto& [name, compression] : cases) {
    EXPECT_EQ(compression_of_name(name), compression) << name;
  }
  EXPECT_EQ(extension_of(Compression::zstd), ".zst");
  EXPECT_EQ(extension_of(Compression::none), "");
}

// A grid of `rows` rows of `columns` points, as a GCP file holds it.
std::string grid_text(int rows, int columns) {
  std::string text;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      text += std::to_string(column) + " " + std::to_string(row) + " " +
              std::to_string(column * 1.5 + row * 0.25) + " " + std::to_string(row * 2 - column) +
              "\n";
    }
  }
  return text;
}

// `text` compressed through a CompressingSink on `threads` threads.
std::string compressed(const std::string& text, Compression compression, unsigned threads,
                       std::size_t piece = 1000) {
  StringSink packed;
  CompressingSink sink(packed, compression, levels_of(compression).standard, threads);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    EXPECT_TRUE(sink.write(text.data() + at, std::min(piece, text.size() - at)));
  }
  EXPECT_TRUE(sink.finish());
  EXPECT_EQ(sink.compressed_bytes(), packed.text.size());
  return packed.text;
}

// Everything a DecodedInput over `bytes` reads, in reads of `piece`
// bytes; the failure, if any, in `failure`.
std::string decoded(const std::string& bytes, bool positional, std::string* failure = nullptr,
                    std::size_t piece = 4093) {
  MemorySource raw(bytes, positional, 1000);
  DecodedInput input(raw);
  EXPECT_TRUE(input.open());
  std::string text;
  std::string buffer(piece, '\0');
  for (;;) {
    const std::ptrdiff_t got = input.read(buffer.data(), buffer.size());
    if (got <= 0) {
      if (got < 0 && failure != nullptr) *failure = input.failure();
      EXPECT_TRUE(got == 0 || failure != nullptr) << input.failure();
      return text;
    }
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

std::vector<Compression> writable() {
  std::vector<Compression> formats;
  for (const Compression compression : {Compression::gzip, Compression::zstd, Compression::xz}) {
    if (can_write(compression)) formats.push_back(compression);
  }
  return formats;
}

// Chunks compressed on one thread or several are the same bytes, several
// members long, and read back as the text, from a file or a stream.
TEST(CompressingSink, WritesIndependentChunksThatReadBackAsTheText) {
  const std::string text = grid_text(80, 1000);  // about 1.8 MB: four chunks
  ASSERT_GT(text.size(), 3 * CompressingSink::kChunkBytes);
  for (const Compression compression : writable()) {
    SCOPED_TRACE(std::string(name_of(compression)));
    const std::string one = compressed(text, compression, 1);
    EXPECT_EQ(compressed(text, compression, 4, 77777), one);
    EXPECT_EQ(compression_of_data(one), compression);
    EXPECT_LT(one.size(), text.size() / 3);
    EXPECT_TRUE(decoded(one, false) == text);
    EXPECT_TRUE(decoded(one, true, nullptr, 1) == text);
    // Each chunk is a member of its own: the whole is the chunks
    // compressed one by one and concatenated.
    std::string chunks;
    for (std::size_t at = 0; at < text.size(); at += CompressingSink::kChunkBytes) {
      chunks += compressed(text.substr(at, CompressingSink::kChunkBytes), compression, 1);
    }
    EXPECT_TRUE(chunks == one);
  }
}

TEST(DecodedInput, ReadsConcatenatedAndEmptyStreamsAndPlainText) {
  const std::string text = grid_text(3, 5);
  for (const Compression compression : writable()) {
    SCOPED_TRACE(std::string(name_of(compression)));
    const std::string once = compressed(text, compression, 1);
    EXPECT_EQ(decoded(once + once, false), text + text);
    const std::string empty = compressed("", compression, 3);
    EXPECT_FALSE(empty.empty());
    EXPECT_EQ(decoded(empty, true), "");
    std::string around = empty;
    around += once;
    around += empty;
    EXPECT_EQ(decoded(around, false), text);
  }
  // Plain text passes through, a regular file keeping its offsets.
  MemorySource raw(text, true);
  DecodedInput plain(raw);
  ASSERT_TRUE(plain.open());
  EXPECT_EQ(plain.compression(), Compression::none);
  std::uint64_t size = 0;
  EXPECT_TRUE(plain.size(size));
  EXPECT_EQ(size, text.size());
  EXPECT_EQ(decoded(text, false), text);
  EXPECT_EQ(decoded("", false), "");
  EXPECT_EQ(decoded("0", false), "0");
}

TEST(DecodedInput, NamesWhereACutOrDamagedStreamFails) {
  const std::string text = grid_text(200, 100);
  for (const Compression compression : writable()) {
    SCOPED_TRACE(std::string(name_of(compression)));
    const std::string name(name_of(compression));
    const std::string whole = compressed(text, compression, 1);
    // Cut after the signature: a byte less is no longer compressed data.
    for (const std::size_t cut :
         {kSignatureBytes, kSignatureBytes + 3, whole.size() / 2, whole.size() - 1}) {
      std::string failure;
      const std::string read = decoded(whole.substr(0, cut), cut % 2 == 0, &failure);
      EXPECT_EQ(failure,
                "truncated " + name + " data: it ends at compressed byte " + std::to_string(cut));
      EXPECT_TRUE(read == text.substr(0, read.size()));
    }
    // Damage in the middle is found where the library checks.
    std::string damaged = whole;
    for (std::size_t i = whole.size() / 2; i < whole.size() / 2 + 16; ++i) damaged[i] ^= 0x55;
    std::string failure;
    decoded(damaged, false, &failure);
    EXPECT_EQ(failure.rfind("corrupt " + name + " data, found at compressed byte ", 0), 0U)
        << failure;
    // What follows a whole stream must be another one.
    failure.clear();
    const std::string read = decoded(whole + "0 0 1 2\n1 0 2 3\n2 0 3 4\n", false, &failure);
    EXPECT_TRUE(read == text.substr(0, read.size()));
    EXPECT_EQ(failure.rfind("corrupt " + name + " data, found at compressed byte ", 0), 0U)
        << failure;
  }
}

// The data path on a compressed input gives the plain run's bytes on every
// thread count and block size, block edges falling anywhere in a line.
TEST(DecodedInput, ThinsAsThePlainTextOnEveryThreadCountAndBlockSize) {
  const std::string text = grid_text(40, 37);
  for (const Compression compression : writable()) {
    SCOPED_TRACE(std::string(name_of(compression)));
    const std::string packed = compressed(text, compression, 2);
    for (const unsigned threads : {1U, 2U, 5U}) {
      for (const std::size_t block_size :
           {std::size_t{1}, std::size_t{61}, std::size_t{4096}, std::size_t{1} << 18}) {
        ThinSettings settings;
        settings.row_step = 3;
        settings.column_step = 4;
        settings.threads = threads;
        settings.block_size = block_size;
        const auto plain = testing_support::thin_in_memory(text, settings, true);
        for (const bool positional : {false, true}) {
          MemorySource raw(packed, positional, 333);
          DecodedInput input(raw);
          ASSERT_TRUE(input.open());
          StringSink sink;
          const ThinResult result = thin_stream(input, sink, settings);
          EXPECT_EQ(result.outcome, ThinOutcome::done);
          EXPECT_EQ(sink.text, plain.text) << threads << " threads, blocks of " << block_size;
          EXPECT_EQ(result.lines, plain.result.lines);
        }
      }
    }
  }
}

// A sink that refuses the compressed bytes fails the writes after it and
// the finish, on one thread or several.
TEST(CompressingSink, AFailingOutputFailsTheRun) {
  const std::string text = grid_text(100, 1000);
  for (const Compression compression : writable()) {
    for (const unsigned threads : {1U, 4U}) {
      SCOPED_TRACE(std::string(name_of(compression)) + ", " + std::to_string(threads));
      StringSink packed(1000);
      CompressingSink sink(packed, compression, levels_of(compression).standard, threads);
      bool written = true;
      for (std::size_t at = 0; at < text.size() && written; at += 65536) {
        written = sink.write(text.data() + at, std::min<std::size_t>(65536, text.size() - at));
      }
      EXPECT_FALSE(written && sink.finish());
      EXPECT_EQ(packed.text, "");
    }
  }
}

}  // namespace
}  // namespace gridsift
