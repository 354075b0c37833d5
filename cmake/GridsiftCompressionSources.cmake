# The compression libraries built from their sources, for a target system
# whose libraries no package provides (Windows, built with MinGW-w64 on
# Debian): the upstream sources of Debian's own packages, pinned to the
# version Debian 12 ships and checked by their SHA-256, each built into a
# static library that gridsift links in, so gridsift.exe needs no DLL.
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
FetchContent_Declare(gridsift_xz_source
  URL ${GRIDSIFT_DEBIAN_POOL}/x/xz-utils/xz-utils_5.4.1.orig.tar.xz
  URL_HASH SHA256=5d9827aa1875b21c288f78864bb26d2650b436ea8d2cad364e4921eb6266a5a5
  DOWNLOAD_EXTRACT_TIMESTAMP ON)
FetchContent_Populate(gridsift_zlib_source)
FetchContent_Populate(gridsift_zstd_source)
FetchContent_Populate(gridsift_bzip2_source)
FetchContent_Populate(gridsift_xz_source)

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

# liblzma's configure step only writes down what the target offers; for the
# one target built here (x86-64, MinGW-w64's GCC) that is known, so it is
# spelled out below. Built without threads: gridsift runs one stream per
# thread itself and never calls the threaded coders, which are left out
# (Debian patches the threaded decoder of this version for a security fix
# that the upstream source lacks). Without threads liblzma's one-time
# set-ups are not thread-safe; the CRC one runs as a constructor instead,
# and the others belong to the small-size CRC variants, not built here.
set(xz_root ${gridsift_xz_source_SOURCE_DIR}/src)
set(xz_sources
  common/tuklib_physmem.c
  liblzma/check/check.c liblzma/check/crc32_fast.c liblzma/check/crc32_table.c
  liblzma/check/crc64_fast.c liblzma/check/crc64_table.c liblzma/check/sha256.c)
foreach(name IN ITEMS
    alone_decoder alone_encoder auto_decoder block_buffer_decoder block_buffer_encoder
    block_decoder block_encoder block_header_decoder block_header_encoder block_util common
    easy_buffer_encoder easy_decoder_memusage easy_encoder easy_encoder_memusage easy_preset
    file_info filter_buffer_decoder filter_buffer_encoder filter_common filter_decoder
    filter_encoder filter_flags_decoder filter_flags_encoder hardware_physmem index
    index_decoder index_encoder index_hash lzip_decoder microlzma_decoder microlzma_encoder
    stream_buffer_decoder stream_buffer_encoder stream_decoder stream_encoder
    stream_flags_common stream_flags_decoder stream_flags_encoder string_conversion
    vli_decoder vli_encoder vli_size)
  list(APPEND xz_sources liblzma/common/${name}.c)
endforeach()
list(APPEND xz_sources
  liblzma/delta/delta_common.c liblzma/delta/delta_decoder.c liblzma/delta/delta_encoder.c
  liblzma/lz/lz_decoder.c liblzma/lz/lz_encoder.c liblzma/lz/lz_encoder_mf.c
  liblzma/lzma/fastpos_table.c liblzma/lzma/lzma2_decoder.c liblzma/lzma/lzma2_encoder.c
  liblzma/lzma/lzma_decoder.c liblzma/lzma/lzma_encoder.c
  liblzma/lzma/lzma_encoder_optimum_fast.c liblzma/lzma/lzma_encoder_optimum_normal.c
  liblzma/lzma/lzma_encoder_presets.c liblzma/rangecoder/price_table.c
  liblzma/simple/arm.c liblzma/simple/arm64.c liblzma/simple/armthumb.c
  liblzma/simple/ia64.c liblzma/simple/powerpc.c liblzma/simple/simple_coder.c
  liblzma/simple/simple_decoder.c liblzma/simple/simple_encoder.c liblzma/simple/sparc.c
  liblzma/simple/x86.c)
gridsift_add_foreign_library(gridsift_lzma ${xz_root} ${xz_sources})
target_include_directories(gridsift_lzma PRIVATE
  ${xz_root}/common ${xz_root}/liblzma/common ${xz_root}/liblzma/check
  ${xz_root}/liblzma/delta ${xz_root}/liblzma/lz ${xz_root}/liblzma/lzma
  ${xz_root}/liblzma/rangecoder ${xz_root}/liblzma/simple)
target_include_directories(gridsift_lzma SYSTEM PUBLIC ${xz_root}/liblzma/api)
set(xz_filters ARM ARM64 ARMTHUMB DELTA IA64 LZMA1 LZMA2 POWERPC SPARC X86)
list(TRANSFORM xz_filters PREPEND HAVE_DECODER_ OUTPUT_VARIABLE xz_decoders)
list(TRANSFORM xz_filters PREPEND HAVE_ENCODER_ OUTPUT_VARIABLE xz_encoders)
target_compile_definitions(gridsift_lzma PRIVATE
  HAVE_CHECK_CRC32 HAVE_CHECK_CRC64 HAVE_CHECK_SHA256
  HAVE_DECODERS ${xz_decoders} HAVE_ENCODERS ${xz_encoders} HAVE_LZIP_DECODER
  HAVE_MF_BT2 HAVE_MF_BT3 HAVE_MF_BT4 HAVE_MF_HC3 HAVE_MF_HC4
  HAVE_STDBOOL_H HAVE__BOOL HAVE_STDINT_H HAVE_INTTYPES_H HAVE_VISIBILITY=0
  TUKLIB_SYMBOL_PREFIX=lzma_ TUKLIB_FAST_UNALIGNED_ACCESS HAVE___BUILTIN_BSWAPXX
  HAVE___BUILTIN_ASSUME_ALIGNED HAVE_FUNC_ATTRIBUTE_CONSTRUCTOR HAVE_CPUID_H
  HAVE_IMMINTRIN_H HAVE__MM_MOVEMASK_EPI8 HAVE_USABLE_CLMUL)
# Without it lzma.h would declare every function as imported from a DLL.
target_compile_definitions(gridsift_lzma PUBLIC LZMA_API_STATIC)
add_library(LibLZMA::LibLZMA ALIAS gridsift_lzma)
