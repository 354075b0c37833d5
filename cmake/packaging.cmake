# Installation and packages. `cmake --install` lays the files out by the GNU
# directory conventions (bin/, share/man/man1/, share/doc/gridsift/, the
# shells' completion folders); cpack packs that tree as
#   Linux:   gridsift-VERSION-linux-ARCH.tar.gz, unpacking into a folder of
#            that name, and gridsift_VERSION_ARCH.deb;
#   Windows: gridsift-VERSION-win64.zip, a folder holding the exe, the
#            documents and the manual page as HTML.

# Who answers for the packages and takes bug reports, as "Name <address>":
# set by whoever distributes a build (a release sets it). Without it no
# Debian package is made, which must name its maintainer, and the manual page
# names no address.
set(GRIDSIFT_CONTACT "" CACHE STRING "Maintainer of the packages and address for bug reports")

include(GNUInstallDirs)

# A release build is stripped on install: the install rule of the target
# below strips when CMAKE_INSTALL_DO_STRIP is set (as `cmake --install --strip` does).
install(CODE [[
  if(CMAKE_INSTALL_CONFIG_NAME MATCHES "^(Release|MinSizeRel)$")
    set(CMAKE_INSTALL_DO_STRIP TRUE)
  endif()
]])

# The manual page carries the version, its date (a release's from
# CHANGELOG.md, otherwise the day of the build or SOURCE_DATE_EPOCH's), and
# where to report bugs.
if(GRIDSIFT_RELEASE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md GRIDSIFT_RELEASE_DATE
       REGEX "^## \\[${PROJECT_VERSION}\\] - ")
  if(NOT GRIDSIFT_RELEASE_DATE MATCHES "[0-9]+-[0-9]+-[0-9]+$")
    message(FATAL_ERROR "CHANGELOG.md has no section \"## [${PROJECT_VERSION}] - YYYY-MM-DD\"")
  endif()
  set(GRIDSIFT_RELEASE_DATE ${CMAKE_MATCH_0})
else()
  string(TIMESTAMP GRIDSIFT_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
if(GRIDSIFT_CONTACT MATCHES "^(.*[^ ]) *<(.*)>$")
  set(GRIDSIFT_BUG_REPORTS ".MT ${CMAKE_MATCH_2}\n${CMAKE_MATCH_1}\n.ME ,")
else()
  set(GRIDSIFT_BUG_REPORTS "whoever distributed this build of gridsift,")
endif()
configure_file(doc/gridsift.1.in ${PROJECT_BINARY_DIR}/gridsift.1.in @ONLY)

# The manual page's option and exit status entries and the shell completions
# come from the table that parses the options (cli/options.cpp), written by
# gridsift_surfaces into their hand-written templates. A cross build runs it
# under its emulator.
set(GRIDSIFT_COMPLETIONS_DIR ${PROJECT_BINARY_DIR}/completions)
set(inputs "")
set(outputs "")
set(arguments "")
# gridsift_add_surface(KIND TEMPLATE OUTPUT): one more file to generate.
macro(gridsift_add_surface kind template output)
  list(APPEND inputs ${template})
  list(APPEND outputs ${output})
  list(APPEND arguments ${kind} ${template} ${output})
endmacro()
gridsift_add_surface(manual ${PROJECT_BINARY_DIR}/gridsift.1.in ${PROJECT_BINARY_DIR}/gridsift.1)
foreach(kind_and_name bash:gridsift.bash zsh:_gridsift fish:gridsift.fish)
  string(REPLACE ":" ";" kind_and_name ${kind_and_name})
  list(GET kind_and_name 0 kind)
  list(GET kind_and_name 1 name)
  gridsift_add_surface(${kind} ${PROJECT_SOURCE_DIR}/completions/${name}.in
                       ${GRIDSIFT_COMPLETIONS_DIR}/${name})
endforeach()
file(MAKE_DIRECTORY ${GRIDSIFT_COMPLETIONS_DIR})
add_custom_command(
  OUTPUT ${outputs}
  COMMAND gridsift_surfaces ${arguments}
  DEPENDS gridsift_surfaces ${inputs}
  COMMENT "Writing the manual page and the completions from the option table")
add_custom_target(gridsift_surfaces_written ALL DEPENDS ${outputs})
set(GRIDSIFT_DOCUMENTS README.md LICENSE CHANGELOG.md)

if(WIN32)
  install(TARGETS gridsift RUNTIME DESTINATION .)
  install(FILES ${GRIDSIFT_DOCUMENTS} DESTINATION .)
  # Windows has no man: the manual page goes along as HTML.
  find_program(GRIDSIFT_MANDOC mandoc)
  if(GRIDSIFT_MANDOC)
    add_custom_command(
      OUTPUT ${PROJECT_BINARY_DIR}/gridsift.1.html
      COMMAND ${GRIDSIFT_MANDOC} -T html ${PROJECT_BINARY_DIR}/gridsift.1
              > ${PROJECT_BINARY_DIR}/gridsift.1.html
      DEPENDS ${PROJECT_BINARY_DIR}/gridsift.1
      COMMENT "Rendering the manual page as HTML")
    add_custom_target(gridsift_manual_html ALL DEPENDS ${PROJECT_BINARY_DIR}/gridsift.1.html)
    install(FILES ${PROJECT_BINARY_DIR}/gridsift.1.html DESTINATION .)
  else()
    message(WARNING "mandoc not found: the Windows package will lack the manual page")
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  install(TARGETS gridsift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/gridsift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${GRIDSIFT_DOCUMENTS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${GRIDSIFT_COMPLETIONS_DIR}/gridsift.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME gridsift)
  # Debian's zsh searches vendor-completions, not site-functions (the
  # administrator's own).
  install(FILES ${GRIDSIFT_COMPLETIONS_DIR}/_gridsift
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
  install(FILES ${GRIDSIFT_COMPLETIONS_DIR}/gridsift.fish
          DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
  set(CPACK_GENERATOR TGZ)
  if(GRIDSIFT_CONTACT STREQUAL "")
    message(STATUS "GRIDSIFT_CONTACT is not set: no Debian package, which must name its maintainer")
  else()
    list(APPEND CPACK_GENERATOR DEB)
  endif()
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_NAME gridsift)
set(CPACK_PACKAGE_VENDOR "the gridsift authors")
set(CPACK_PACKAGE_CONTACT "${GRIDSIFT_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "thin a regular grid of ground control points")
set(CPACK_PACKAGE_DESCRIPTION
    "gridsift reads a text file of ground control points (GCPs), one point per
line with two grid indices and two reals, finds how many points make up a
grid row, keeps every step-th point of every step-th row and writes the kept
points in the same line form. It reads the input once on all processor cores
in a few megabytes of memory, reads every number exactly, and never leaves a
partial or misleading output file behind.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_VERSION ${GRIDSIFT_VERSION})
set(CPACK_PACKAGE_FILE_NAME "gridsift-${GRIDSIFT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)

# Debian: dependencies computed by dpkg-shlibdeps; the documents laid out as
# Debian wants them (cmake/debian-layout.cmake, run on the staged tree).
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${GRIDSIFT_CONTACT}")
# 1.2.0~dev sorts before 1.2.0, as a build before the release should.
string(REPLACE "-" "~" CPACK_DEBIAN_PACKAGE_VERSION ${GRIDSIFT_VERSION})
set(CPACK_GRIDSIFT_DEBIAN_VERSION ${CPACK_DEBIAN_PACKAGE_VERSION})
set(CPACK_GRIDSIFT_RELEASE ${GRIDSIFT_RELEASE})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-layout.cmake)
set(CPACK_GRIDSIFT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_GRIDSIFT_CONTACT "${GRIDSIFT_CONTACT}")
set(CPACK_GRIDSIFT_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_GRIDSIFT_MANDIR ${CMAKE_INSTALL_MANDIR})
include(CPack)
