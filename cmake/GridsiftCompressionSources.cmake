# The compression libraries built from their sources, for a target system
# whose libraries no package provides (Windows, built with MinGW-w64 on
# Debian): the upstream sources of Debian's own packages, pinned to the
# version Debian 12 ships and checked by their SHA-256, each built into a
# static library that gridsift links in, so gridsift.exe needs no DLL.
# liblzma is not among them: its build needs a configure step of its own,
# so such a build reads and writes no xz.
include(FetchContent)
enable_language(C)

set(GRIDSIFT_DEBIAN_POOL "https://deb.debian.org/debian/pool/main" CACHE STRING
    "Where Debian's source packages are fetched from")

FetchContent_Declare(gridsift_zlib_source
  URL ${GRIDSIFT_DEBIAN_POOL}/z/zlib/zlib_1.2.13.dfsg.orig.tar.bz2
  URL_HASH SHA256=71feb7947e3c00ef125f83b79a4e529bde31171e5babe48b391f06758d1ab0a1
  DOWNLOAD_EXTRACT_TIMESTAMP ON)
FetchContent_Declare(gridsift_zstd_source
  URL ${GRIDSIFT_DEBIAN_POOL}/libz/libzstd/libzstd_1.5.4+dfsg2.orig.tar.xz
  URL_HASH SHA256=8cf4bbb65e77ec348d052c8d6230eba66d435bddf64c8b5be2fcb16880c19953
  DOWNLOAD_EXTRACT_TIMESTAMP ON)
FetchContent_Declare(gridsift_bzip2_source
  URL ${GRIDSIFT_DEBIAN_POOL}/b/bzip2/bzip2_1.0.8.orig.tar.gz
  URL_HASH SHA256=ab5a03176ee106d3f0fa90e381da478ddae405918153cca248e682cd0c4a2269
  DOWNLOAD_EXTRACT_TIMESTAMP ON)
FetchContent_Populate(gridsift_zlib_source)
FetchContent_Populate(gridsift_zstd_source)
FetchContent_Populate(gridsift_bzip2_source)

# A library of others' code: their warnings are not ours to fix.
function(gridsift_add_foreign_library target root)
  list(TRANSFORM ARGN PREPEND ${root}/)
  add_library(${target} STATIC ${ARGN})
  target_compile_options(${target} PRIVATE -w)
  set_target_properties(${target} PROPERTIES COMPILE_WARNING_AS_ERROR OFF C_CLANG_TIDY "")
endfunction()

set(zlib_root ${gridsift_zlib_source_SOURCE_DIR})
gridsift_add_foreign_library(gridsift_zlib ${zlib_root}
  adler32.c compress.c crc32.c deflate.c inffast.c inflate.c inftrees.c trees.c uncompr.c
  zutil.c)
target_include_directories(gridsift_zlib SYSTEM PUBLIC ${zlib_root})
add_library(ZLIB::ZLIB ALIAS gridsift_zlib)

set(zstd_root ${gridsift_zstd_source_SOURCE_DIR}/lib)
file(GLOB zstd_sources RELATIVE ${zstd_root}
  ${zstd_root}/common/*.c ${zstd_root}/compress/*.c ${zstd_root}/decompress/*.c)
gridsift_add_foreign_library(gridsift_zstd ${zstd_root} ${zstd_sources})
# The assembly decoder is written for the System V calling convention.
target_compile_definitions(gridsift_zstd PRIVATE ZSTD_DISABLE_ASM ZSTD_LEGACY_SUPPORT=0)
target_include_directories(gridsift_zstd SYSTEM PUBLIC ${zstd_root})
add_library(PkgConfig::ZSTD ALIAS gridsift_zstd)

set(bzip2_root ${gridsift_bzip2_source_SOURCE_DIR})
gridsift_add_foreign_library(gridsift_bzip2 ${bzip2_root}
  blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
target_include_directories(gridsift_bzip2 SYSTEM PUBLIC ${bzip2_root})
# bzlib.h includes windows.h, whose min and max macros would break std::min.
target_compile_definitions(gridsift_bzip2 PUBLIC NOMINMAX WIN32_LEAN_AND_MEAN)
add_library(BZip2::BZip2 ALIAS gridsift_bzip2)
