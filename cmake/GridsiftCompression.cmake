# The compression libraries: zlib (gzip), libzstd (zstd), liblzma (xz) and
# libbz2 (bzip2), as the system has them (scripts/install-deps.sh installs
# Debian's -dev packages). A format whose library is missing is one the
# build cannot read or write (compression/compression.h: can_read), unless
# GRIDSIFT_REQUIRE_COMPRESSION asks for every one.
option(GRIDSIFT_REQUIRE_COMPRESSION "Fail the configure step when a compression library is missing" OFF)
if(GRIDSIFT_REQUIRE_COMPRESSION)
  set(gridsift_compression_required REQUIRED)
endif()
# A Windows build made elsewhere finds no libraries for Windows: it builds
# zlib, libzstd, liblzma and libbz2 from their sources (cmake/GridsiftCompressionSources.cmake).
if(CMAKE_CROSSCOMPILING AND WIN32)
  set(gridsift_build_sources ON)
else()
  set(gridsift_build_sources OFF)
endif()
option(GRIDSIFT_BUILD_COMPRESSION_LIBRARIES
       "Build zlib, libzstd, liblzma and libbz2 from their pinned sources instead of finding them"
       ${gridsift_build_sources})

if(GRIDSIFT_BUILD_COMPRESSION_LIBRARIES)
  include(${CMAKE_CURRENT_LIST_DIR}/GridsiftCompressionSources.cmake)
else()
  find_package(ZLIB ${gridsift_compression_required})
  find_package(BZip2 ${gridsift_compression_required})
  find_package(LibLZMA ${gridsift_compression_required})
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(ZSTD IMPORTED_TARGET libzstd)
  endif()
  if(NOT TARGET PkgConfig::ZSTD AND GRIDSIFT_REQUIRE_COMPRESSION)
    message(FATAL_ERROR "libzstd not found (pkg-config libzstd)")
  endif()
endif()

# Links `target` to the libraries found, with GRIDSIFT_HAVE_* telling its
# sources which.
function(gridsift_link_compression_libraries target)
  if(TARGET ZLIB::ZLIB)
    target_link_libraries(${target} PRIVATE ZLIB::ZLIB)
    target_compile_definitions(${target} PRIVATE GRIDSIFT_HAVE_ZLIB=1)
  endif()
  if(TARGET PkgConfig::ZSTD)
    target_link_libraries(${target} PRIVATE PkgConfig::ZSTD)
    target_compile_definitions(${target} PRIVATE GRIDSIFT_HAVE_ZSTD=1)
  endif()
  if(TARGET LibLZMA::LibLZMA)
    target_link_libraries(${target} PRIVATE LibLZMA::LibLZMA)
    target_compile_definitions(${target} PRIVATE GRIDSIFT_HAVE_LZMA=1)
  endif()
  if(TARGET BZip2::BZip2)
    target_link_libraries(${target} PRIVATE BZip2::BZip2)
    target_compile_definitions(${target} PRIVATE GRIDSIFT_HAVE_BZIP2=1)
  endif()
endfunction()
