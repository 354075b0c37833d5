// Compressed input and output through the data path: what the formats'
// signatures and names say, every writable format written in chunks and
// read back, thinned on every thread count and block size, and damaged,
// cut, concatenated and empty streams.
#include "compression/compression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "compression/zstd_frames.h"
#include "testing/forged_headers.h"
#include "testing/in_memory.h"

namespace gridsift {
namespace {

using namespace std::string_literals;
using testing_support::MemorySource;
using testing_support::StringSink;
using testing_support::with_xz_dictionary;
using testing_support::zstd_frame_with_window;

TEST(CompressionOfData, KnowsEachFormatsSignature) {
  const std::pair<std::string, Compression> cases[] = {
      {"\x1f\x8b\x08\x00"s, Compression::gzip},
      {"\xfd"
       "7zXZ\x00\x00"s,
       Compression::xz},
      {"\x28\xb5\x2f\xfd\x24"s, Compression::zstd},
      // A skippable frame first, as pzstd writes it; its magic's low four bits are free.
      {"\x50\x2a\x4d\x18\x04\x00"s, Compression::zstd},
      {"\x5f\x2a\x4d\x18"s, Compression::zstd},
      {"\x60\x2a\x4d\x18"s, Compression::none},
      {"\x50\x2a\x4d"s, Compression::none},
      {"BZh91AY&SY"s, Compression::bzip2},
      // An empty bzip2 stream: the end of stream's magic at once.
      {"BZh9\x17\x72\x45\x38\x50\x90\x00\x00\x00\x00"s, Compression::bzip2},
      // Near misses are text: a cut signature, a bzip2 block size out of
      // range, text that starts as bzip2 does but holds no block after it.
      {"\x1f"s, Compression::none},
      {"\xfd"
       "7zX"s,
       Compression::none},
      {"BZh01AY&SY"s, Compression::none},
      {"BZh"s, Compression::none},
      {"BZh9"s, Compression::none},
      {"BZh91AY&S"s, Compression::none},
      {"BZh91AY&SX"s, Compression::none},
      {"BZh5 survey header\n"s, Compression::none},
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
// bytes, decoding on `threads` threads; the failure, if any, in `failure`.
std::string decoded(const std::string& bytes, bool positional, std::string* failure = nullptr,
                    std::size_t piece = 4093, unsigned threads = 1) {
  MemorySource raw(bytes, positional, 1000);
  DecodedInput input(raw, threads);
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

// Zero bytes after the last gzip member are padding, passed over as gzip -d
// passes them, in any number and across any read; anything after them (a
// member too, which gzip -d does not read either) is refused where it starts,
// and garbage with no zero before it as before.
TEST(DecodedInput, PassesOverZeroBytesAfterTheLastGzipMemberOnly) {
  if (!can_read(Compression::gzip)) GTEST_SKIP() << "no gzip in this build";
  const std::string text = grid_text(3, 40);
  const std::string member = compressed(text, Compression::gzip, 1);
  struct Case {
    std::string name, bytes, text, failure;  // failure: empty for none
  };
  const Case cases[] = {
      {"one zero", member + "\0"s, text, ""},
      {"four zeros", member + std::string(4, '\0'), text, ""},
      {"zeros across reads", member + std::string(200000, '\0'), text, ""},
      {"two members, then zeros", member + member + std::string(512, '\0'), text + text, ""},
      {"zeros, then garbage", member + std::string(4, '\0') + "xyz", text,
       "corrupt gzip data, found at compressed byte " + std::to_string(member.size() + 4)},
      {"zeros, then a member", member + "\0\0"s + member, text,
       "corrupt gzip data, found at compressed byte " + std::to_string(member.size() + 2)},
      {"zeros far, then garbage", member + std::string(70000, '\0') + "\1", text,
       "corrupt gzip data, found at compressed byte " + std::to_string(member.size() + 70000)},
  };
  for (const Case& c : cases) {
    for (const bool positional : {false, true}) {
      SCOPED_TRACE(c.name + (positional ? ", a file" : ", a stream"));
      std::string failure;
      const std::string read = decoded(c.bytes, positional, &failure);
      EXPECT_EQ(failure, c.failure);
      // A failing read hands on nothing of its buffer: what came before it is text.
      EXPECT_TRUE(c.failure.empty() ? read == c.text : c.text.rfind(read, 0) == 0);
    }
  }
  // Garbage straight after a member is refused as it always was.
  std::string failure;
  decoded(member + "xyz", false, &failure);
  EXPECT_EQ(failure.rfind("corrupt gzip data, found at compressed byte ", 0), 0U) << failure;
}

// Zstd frames made by hand, as the format lays them out, to hold what the
// library's compressor does not write: frames that do not say their text's
// size, RLE blocks, skippable frames. `text` goes in blocks of up to 128 KiB,
// each a raw block or, with `rle`, a run of its first byte.
std::string zstd_frame(const std::string& text, bool with_size, bool rle = false) {
  const auto little_endian = [](std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFFU);
    return out;
  };
  // A window of 128 KiB; the size, when given, in 8 bytes.
  std::string frame = "\x28\xb5\x2f\xfd"s + (with_size ? "\xc0"s : "\x00"s) + "\x38"s;
  if (with_size) frame += little_endian(text.size(), 8);
  constexpr std::size_t kBlock = std::size_t{1} << 17;
  std::size_t at = 0;
  do {
    const std::size_t size = std::min(kBlock, text.size() - at);
    const bool last = at + size == text.size();
    frame += little_endian((size << 3) | (rle ? 2U : 0U) | (last ? 1U : 0U), 3);
    frame += rle ? text.substr(at, 1) : text.substr(at, size);
    at += size;
  } while (at < text.size());
  return frame;
}

std::string skippable_frame(const std::string& bytes) {
  std::string frame = "\x52\x2a\x4d\x18"s;
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((bytes.size() >> (8 * i)) & 0xFFU);
  return frame + bytes;
}

// Zstd data of many frames reads as on one thread on several: frames that
// say their size or not, skippable ones, empty ones, frames of a few
// megabytes, and a frame too large to decode ahead, which the rest of the
// input is read after.
TEST(DecodedInput, ReadsZstdFramesOnSeveralThreadsAsOnOne) {
  if (!can_read(Compression::zstd)) GTEST_SKIP() << "no zstd in this build";
  const std::string text = grid_text(80, 1000);  // four frames from CompressingSink
  const std::string part = grid_text(7, 300);
  const std::string run(300000, '\n');
  const std::string large((std::size_t{13} << 20) + 5, ' ');  // beyond what is decoded ahead
  const std::string mid = grid_text(130, 1000);  // a few megabytes, as parallel compressors write
  struct Case {
    std::string name, bytes, text;
  };
  const Case cases[] = {
      {"written by gridsift", compressed(text, Compression::zstd, 1), text},
      {"made by hand",
       skippable_frame("pzstd") + zstd_frame(part, false) + zstd_frame(part, true) +
           zstd_frame("", true) + skippable_frame("") + zstd_frame(run, false, true) +
           zstd_frame("0 0 1 2\n", false),
       part + part + run + "0 0 1 2\n"},
      {"a large frame, sized",
       zstd_frame(part, true) + zstd_frame(large, true, true) +
           compressed(text, Compression::zstd, 1),
       part + large + text},
      {"a large frame, not sized", zstd_frame(large, false, true) + zstd_frame(part, false),
       large + part},
      {"frames of a few megabytes",
       zstd_frame(mid, false) + zstd_frame(mid, true) + zstd_frame(part, false) +
           zstd_frame(mid, false),
       mid + mid + part + mid},
  };
  ASSERT_GT(mid.size(), std::size_t{5} << 19);
  ASSERT_LT(mid.size(), ZstdFrames::kLargestFrame - 1000);
  ASSERT_GT(large.size(), ZstdFrames::kLargestText);
  for (const Case& c : cases) {
    for (const unsigned threads : {1U, 3U, 8U}) {
      for (const bool positional : {false, true}) {
        SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads" +
                     (positional ? ", file" : ", stream"));
        std::string failure;
        EXPECT_TRUE(decoded(c.bytes, positional, &failure, 65536, threads) == c.text);
        EXPECT_EQ(failure, "");
      }
    }
  }
}

// Damage in a later frame, a cut inside one, and a failing read: what came
// before is read whole, and the failure is the one-thread reader's.
TEST(DecodedInput, NamesTheDamagedZstdFrameOnSeveralThreads) {
  if (!can_read(Compression::zstd)) GTEST_SKIP() << "no zstd in this build";
  const std::string text = grid_text(80, 1000);
  const std::string whole = compressed(text, Compression::zstd, 1);
  // Where the third frame starts: the first two chunks compressed alone.
  constexpr std::size_t kChunk = CompressingSink::kChunkBytes;
  const std::size_t two_frames =
      compressed(text.substr(0, 2 * kChunk), Compression::zstd, 1).size();
  const std::size_t three_frames =
      compressed(text.substr(0, 3 * kChunk), Compression::zstd, 1).size();
  const std::size_t damage_at = two_frames + 5000;
  std::string damaged = whole;
  for (std::size_t i = damage_at; i < damage_at + 16; ++i) damaged[i] ^= 0x55;
  const std::size_t cut = two_frames + 7000;
  const std::string prefix = "corrupt zstd data, found at compressed byte ";
  for (const unsigned threads : {1U, 4U}) {
    for (const bool positional : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (positional ? ", file" : ", stream"));
      std::string failure;
      // The damaged frame's text may be garbage; its check, at the frame's
      // end, finds the damage.
      std::string read = decoded(damaged, positional, &failure, 4096, threads);
      EXPECT_GE(read.size(), 2 * kChunk - 4096);
      const std::size_t whole_part = std::min(read.size(), 2 * kChunk);
      EXPECT_TRUE(read.substr(0, whole_part) == text.substr(0, whole_part));
      ASSERT_EQ(failure.rfind(prefix, 0), 0U) << failure;
      const auto found_at = std::stoull(failure.substr(prefix.size()));
      EXPECT_LE(found_at, three_frames);
      if (threads > 1) {
        EXPECT_GE(found_at, two_frames);
      }

      failure.clear();
      read = decoded(whole.substr(0, cut), positional, &failure, 4096, threads);
      EXPECT_EQ(failure, "truncated zstd data: it ends at compressed byte " + std::to_string(cut));
      EXPECT_TRUE(read == text.substr(0, read.size()));

      // A read that fails: no data failure, the reader's own error says why.
      MemorySource raw(whole, positional, 1000, cut);
      DecodedInput input(raw, threads);
      ASSERT_TRUE(input.open());
      std::string buffer(4096, '\0');
      std::ptrdiff_t got = 0;
      while ((got = input.read(buffer.data(), buffer.size())) > 0) {
      }
      EXPECT_EQ(got, -1);
      EXPECT_EQ(input.failure(), "");
    }
  }
}

// A frame's text is handed on as it is decoded, before the frame is known to
// be whole: when it then fails (its check at its end, more text than its
// header said), the one-thread reader takes over from the frame's start.
// The text is read once, as far as it could be decoded, and the failure is
// found in that frame.
TEST(DecodedInput, ReadsAFrameThatFailsLateOnceOnSeveralThreads) {
  if (!can_read(Compression::zstd)) GTEST_SKIP() << "no zstd in this build";
  const std::string text = grid_text(80, 1000);
  constexpr std::size_t kChunk = CompressingSink::kChunkBytes;
  const std::string whole = compressed(text, Compression::zstd, 1);
  // The third frame's check, its last four bytes, damaged.
  const std::size_t two_frames =
      compressed(text.substr(0, 2 * kChunk), Compression::zstd, 1).size();
  const std::size_t three_frames =
      compressed(text.substr(0, 3 * kChunk), Compression::zstd, 1).size();
  std::string bad_check = whole;
  bad_check[three_frames - 2] ^= 0x55;
  // A frame that says it holds less text than it does, a block and a bit
  // (its size field at byte 6, after the magic number, the descriptor and
  // the window).
  const std::string part = grid_text(30, 300);
  constexpr std::size_t kBlock = std::size_t{1} << 17;
  ASSERT_GT(part.size(), kBlock + 1000);
  const std::string first = zstd_frame(part, false);
  std::string undersized = zstd_frame(part, true);
  const std::uint64_t said = kBlock + 1000;
  for (int i = 0; i < 8; ++i) undersized[6 + i] = static_cast<char>((said >> (8 * i)) & 0xFFU);
  struct Case {
    std::string name, bytes, text;
    std::size_t read_at_least;             // of the text, before the failure
    std::size_t failing_from, failing_to;  // the failing frame's compressed bytes
  };
  // The read that meets the failure gives nothing: up to a read's worth
  // (4096 bytes) before it is not read.
  const Case cases[] = {
      {"a damaged check", bad_check, text, 3 * kChunk - 4096, two_frames, three_frames},
      {"more text than the header says", first + undersized + whole, part + part + text,
       part.size() + kBlock - 4096 - 64, first.size(), first.size() + undersized.size()},
  };
  const std::string prefix = "corrupt zstd data, found at compressed byte ";
  for (const Case& c : cases) {
    for (const unsigned threads : {1U, 2U, 8U}) {
      for (const bool positional : {false, true}) {
        SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads" +
                     (positional ? ", file" : ", stream"));
        std::string failure;
        const std::string read = decoded(c.bytes, positional, &failure, 4096, threads);
        EXPECT_GE(read.size(), c.read_at_least);
        EXPECT_TRUE(c.text.compare(0, read.size(), read) == 0);
        ASSERT_EQ(failure.rfind(prefix, 0), 0U) << failure;
        const auto found_at = std::stoull(failure.substr(prefix.size()));
        EXPECT_GE(found_at, c.failing_from);
        EXPECT_LE(found_at, c.failing_to);
      }
    }
  }
}

// What a DecodedInput with `memory_limit` reads of `bytes` before it ends,
// and the memory it then says the data needs (0 when it read to the end).
struct LimitedRead {
  std::string text;
  std::uint64_t needed = 0;
  std::string failure;
};
LimitedRead read_within(const std::string& bytes, std::uint64_t memory_limit, bool positional,
                        std::size_t piece, unsigned threads) {
  MemorySource raw(bytes, positional, piece);
  DecodedInput input(raw, threads, memory_limit);
  LimitedRead read;
  if (!input.open()) return read;
  std::string buffer(4096, '\0');
  std::ptrdiff_t got = 0;
  while ((got = input.read(buffer.data(), buffer.size())) > 0) {
    read.text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  read.needed = input.memory_needed();
  read.failure = input.failure();
  if (got == 0) {
    EXPECT_EQ(read.needed, 0U);
  }
  return read;
}

// "0 0 1.5 2.5\n1 0 3.5 4.5\n0 1 5.5 6.5\n1 1 7.5 8.5\n" as bzip2 -9 writes it.
const std::string kBzip2Grid =
    "\x42\x5a\x68\x39\x31\x41\x59\x26\x53\x59\x5b\x09\x21\xec\x00\x00\x0c\x58\x00\x00\x10\x40"
    "\x01\x7f\xc0\x20\x00\x31\x03\x40\xd0\x12\xa7\xea\x80\xc2\x40\x6f\x8a\xe5\x72\xad\xcc\x57"
    "\x2b\xb7\x25\x08\x98\xb0\x10\xf8\xbb\x92\x29\xc2\x84\x82\xd8\x49\x0f\x60"s;

// Data whose headers ask for more memory than the limit is refused before
// any of its text is decoded, however its header arrives (a few bytes a
// read or all at once), from a file or a stream, on one thread or several,
// and says what it needs; the same data within a limit of exactly that need
// reads as its text. The default limit takes the common tools' highest
// settings but not a dictionary or window of 256 MiB.
TEST(DecodedInput, RefusesDataThatNeedsMoreMemoryThanTheLimit) {
  const std::string text = grid_text(20, 30);
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  struct Case {
    std::string name;
    std::string bytes;
    std::string text;
    std::uint64_t least_need, most_need;  // what the format's library takes, about
    bool decodes;  // within a limit of its need (libzstd decodes no window beyond 2 GiB)
  };
  std::vector<Case> cases;
  if (can_write(Compression::xz)) {
    // The dictionary and liblzma's state.
    cases.push_back({"xz", with_xz_dictionary(compressed(text, Compression::xz, 1), 28), text,
                     256 * kMiB, 257 * kMiB, true});
  }
  if (can_read(Compression::zstd)) {
    // The window, a block beyond it, a block of input and the context.
    cases.push_back({"zstd", zstd_frame_with_window(text, 28), text, 256 * kMiB, 257 * kMiB, true});
    // The window descriptor before eight bytes of the text's size.
    std::string sized = zstd_frame_with_window(text, 28);
    sized[4] = '\xc0';
    std::string size_field;
    for (int i = 0; i < 8; ++i) size_field += static_cast<char>((text.size() >> (8 * i)) & 0xFFU);
    sized.insert(6, size_field);
    cases.push_back({"zstd, with its text's size", sized, text, 256 * kMiB, 257 * kMiB, true});
    cases.push_back({"zstd, a window of 2 TiB", zstd_frame_with_window(text, 41), text,
                     std::uint64_t{1} << 41, std::uint64_t{1} << 41, false});
  }
  if (can_write(Compression::gzip)) {
    cases.push_back(
        {"gzip", compressed(text, Compression::gzip, 1), text, 32 << 10, 64 << 10, true});
  }
  if (can_read(Compression::bzip2)) {
    // 100 kB and four bytes a byte of a 900 kB block, as libbz2's manual says.
    cases.push_back({"bzip2", kBzip2Grid, "0 0 1.5 2.5\n1 0 3.5 4.5\n0 1 5.5 6.5\n1 1 7.5 8.5\n",
                     3700000, 3700000, true});
  }
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    for (const unsigned threads : {1U, 4U}) {
      for (const std::size_t piece : {std::size_t{3}, std::size_t{1000}}) {
        for (const bool positional : {false, true}) {
          SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads, pieces of " +
                       std::to_string(piece) + (positional ? ", file" : ", stream"));
          const LimitedRead refused =
              read_within(c.bytes, c.least_need - 1, positional, piece, threads);
          EXPECT_EQ(refused.text, "");
          EXPECT_EQ(refused.failure, "");
          EXPECT_GE(refused.needed, c.least_need);
          EXPECT_LE(refused.needed, c.most_need);
          if (c.least_need > kDefaultDecodingMemory) {
            EXPECT_EQ(
                read_within(c.bytes, kDefaultDecodingMemory, positional, piece, threads).needed,
                refused.needed);
          }
          if (!c.decodes) continue;
          const LimitedRead taken =
              read_within(c.bytes, refused.needed, positional, piece, threads);
          EXPECT_EQ(taken.failure, "");
          EXPECT_TRUE(taken.text == c.text);
        }
      }
    }
  }
}

// Inputs decoded side by side share the limit: one whose need does not fit
// beside another's waits until the other lets its memory go.
TEST(DecodedInput, InputsDecodedSideBySideShareTheLimit) {
  if (!can_write(Compression::xz)) GTEST_SKIP() << "no xz in this build";
  const std::string text = grid_text(40, 100);
  const std::string bytes = with_xz_dictionary(compressed(text, Compression::xz, 1), 24);
  ASSERT_FALSE(bytes.empty());
  // A dictionary of 16 MiB and liblzma's state: one fits, two do not.
  constexpr std::uint64_t kLimit = std::uint64_t{24} << 20;
  MemorySource first_raw(bytes, true, 1000);
  auto first = std::make_unique<DecodedInput>(first_raw, 1, kLimit);
  ASSERT_TRUE(first->open());
  std::string buffer(100, '\0');
  ASSERT_EQ(first->read(buffer.data(), buffer.size()), 100);
  std::atomic<bool> second_done{false};
  std::string second_text;
  std::thread second_thread([&] {
    second_text = read_within(bytes, kLimit, true, 1000, 1).text;
    second_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(second_done) << "the second input did not wait for the first's memory";
  first.reset();
  second_thread.join();
  EXPECT_TRUE(second_text == text);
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
          DecodedInput input(raw, threads);
          ASSERT_TRUE(input.open());
          StringSink sink;
          const ThinResult result = thin_stream(input, sink, settings);
          EXPECT_EQ(result.outcome, ThinOutcome::done);
          EXPECT_EQ(sink.text, plain.text) << threads << " threads, blocks of " << block_size;
          EXPECT_EQ(result.counts.points, plain.result.counts.points);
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
