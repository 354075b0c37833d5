# On Linux gridsift is one static, position-independent executable: a run
# then starts without the dynamic loader opening, mapping and relocating the
# C library and the compression libraries, whose page faults and system
# calls cost a run several milliseconds, more than a tenth of a run on ten
# million points (docs/DEVELOPING.md has the figures). It needs the static
# archives of the C library and of the compression libraries (Debian's
# libc6-dev and the libraries' -dev packages ship them); with the option on,
# cmake/GridsiftCompression.cmake finds the archives, not the shared
# libraries. Builds with sanitizers, whose run-time libraries are shared, and
# systems whose linker cannot make such an executable keep the dynamic one.
include(CheckCXXSourceCompiles)

set(gridsift_static_default OFF)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize"
   AND NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize")
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("int main() { return 0; }" GRIDSIFT_LINKS_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(GRIDSIFT_LINKS_STATIC_PIE)
    set(gridsift_static_default ON)
  endif()
endif()
option(GRIDSIFT_STATIC_EXECUTABLE
       "Link gridsift as a static position-independent executable (Linux)" ${gridsift_static_default})

if(GRIDSIFT_STATIC_EXECUTABLE)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    message(FATAL_ERROR "GRIDSIFT_STATIC_EXECUTABLE links a static executable on Linux only")
  endif()
  # The compression libraries as archives, linked into the executable; a
  # shared one found by an earlier configure of this build is looked up again.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  foreach(found ZLIB_LIBRARY ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY_DEBUG BZIP2_LIBRARY_RELEASE
                BZIP2_LIBRARY_DEBUG LIBLZMA_LIBRARY LIBLZMA_LIBRARY_RELEASE LIBLZMA_LIBRARY_DEBUG
                pkgcfg_lib_ZSTD_zstd)
    if(${found} MATCHES "[.]so([.].*)?$")
      unset(${found} CACHE)
    endif()
  endforeach()
endif()
