#include "compression/compression.h"

namespace gridsift {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The libraries this build was linked with (cmake/GridsiftCompression.cmake).
#ifdef GRIDSIFT_HAVE_ZLIB
constexpr bool kHaveZlib = true;
#else
constexpr bool kHaveZlib = false;
#endif
#ifdef GRIDSIFT_HAVE_ZSTD
constexpr bool kHaveZstd = true;
#else
constexpr bool kHaveZstd = false;
#endif
#ifdef GRIDSIFT_HAVE_LZMA
constexpr bool kHaveLzma = true;
#else
constexpr bool kHaveLzma = false;
#endif
#ifdef GRIDSIFT_HAVE_BZIP2
constexpr bool kHaveBzip2 = true;
#else
constexpr bool kHaveBzip2 = false;
#endif

}  // namespace

Compression compression_of_data(std::string_view head) {
  using namespace std::string_view_literals;
  if (starts_with(head, "\x1f\x8b"sv)) return Compression::gzip;
  if (starts_with(head, "\x28\xb5\x2f\xfd"sv)) return Compression::zstd;
  // A skippable frame (any of 16 magic numbers) opens what pzstd writes.
  if (head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xF0U) == 0x50 &&
      head.substr(1, 3) == "\x2a\x4d\x18"sv) {
    return Compression::zstd;
  }
  if (starts_with(head,
                  "\xfd"
                  "7zXZ\x00"sv)) {
    return Compression::xz;
  }
  // "BZh" and a block size are plain letters a line of text may start with:
  // the first block's magic (pi's digits in BCD) or, in an empty stream, the
  // end of stream's (those of the square root of pi) must follow.
  if (starts_with(head, "BZh"sv) && head.size() >= kSignatureBytes && head[3] >= '1' &&
      head[3] <= '9' &&
      (head.substr(4, 6) == "\x31\x41\x59\x26\x53\x59"sv ||
       head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90"sv)) {
    return Compression::bzip2;
  }
  return Compression::none;
}

Compression compression_of_name(std::string_view name) {
  for (const Compression compression :
       {Compression::gzip, Compression::zstd, Compression::xz, Compression::bzip2}) {
    const std::string_view extension = extension_of(compression);
    // A name that is only the extension (".gz") names a hidden file, not a
    // compressed one.
    if (ends_with(name, extension) && name.size() > extension.size()) {
      const char before = name[name.size() - extension.size() - 1];
      if (before != '/' && before != '\\') return compression;
    }
  }
  return Compression::none;
}

std::string_view extension_of(Compression compression) {
  switch (compression) {
    case Compression::gzip:
      return ".gz";
    case Compression::zstd:
      return ".zst";
    case Compression::xz:
      return ".xz";
    case Compression::bzip2:
      return ".bz2";
    case Compression::none:
      break;
  }
  return std::string_view();
}

std::string_view name_of(Compression compression) {
  switch (compression) {
    case Compression::gzip:
      return "gzip";
    case Compression::zstd:
      return "zstd";
    case Compression::xz:
      return "xz";
    case Compression::bzip2:
      return "bzip2";
    case Compression::none:
      break;
  }
  return "none";
}

bool can_read(Compression compression) {
  switch (compression) {
    case Compression::none:
      return true;
    case Compression::gzip:
      return kHaveZlib;
    case Compression::zstd:
      return kHaveZstd;
    case Compression::xz:
      return kHaveLzma;
    case Compression::bzip2:
      return kHaveBzip2;
  }
  return false;
}

bool can_write(Compression compression) {
  return compression != Compression::bzip2 && can_read(compression);
}

LevelRange levels_of(Compression compression) {
  switch (compression) {
    case Compression::gzip:
      return {1, 9, 6};
    case Compression::zstd:
      return {1, 19, 3};
    case Compression::xz:
      return {0, 9, 6};
    case Compression::bzip2:
      return {1, 9, 9};
    case Compression::none:
      break;
  }
  return {0, 0, 0};
}

}  // namespace gridsift
