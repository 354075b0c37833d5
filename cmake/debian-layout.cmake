# Run by cpack on the staged installation before each package is made, it
# changes the Debian package only, to the layout Debian's policy asks for:
# the manual page compressed; the licence as the machine-readable copyright
# file; the changelog in Debian's form, compressed, as changelog.gz (the
# changelog of a package made by its own authors), with an UNRELEASED entry
# for the changes since the last release in a build that is none; every
# other document over 4 kB compressed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${root}/${CPACK_GRIDSIFT_DOCDIR}")
set(source "${CPACK_GRIDSIFT_SOURCE_DIR}")

# gzip -9n, as Debian wants: the best compression and no name or time stamp
# inside, so that the same files make the same package.
function(gzip_file path)
  execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${path} failed")
  endif()
endfunction()

gzip_file("${root}/${CPACK_GRIDSIFT_MANDIR}/man1/gridsift.1")

# Appends `text`, a paragraph, to `out` as lines of at most 78 columns, the
# first starting with `first` and the others with `rest`.
function(append_wrapped out first rest text)
  # A ";" would split a CMake list: it travels as a control character.
  string(ASCII 1 semicolon)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(line "${first}")
  set(result "${${out}}")
  set(started FALSE)
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(started AND length GREATER 78)
      string(APPEND result "${line}\n")
      set(line "${rest}${word}")
    elseif(started)
      string(APPEND line " ${word}")
    else()
      string(APPEND line "${word}")
      set(started TRUE)
    endif()
  endforeach()
  string(APPEND result "${line}\n")
  string(REPLACE "${semicolon}" ";" result "${result}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# copyright: the licence text after its title and copyright line, indented
# one space, an empty line written as " .".
file(STRINGS "${source}/LICENSE" license_lines)
set(copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: gridsift
Upstream-Contact: ${CPACK_GRIDSIFT_CONTACT}

Files: *
")
set(license_body "")
foreach(line IN LISTS license_lines)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    string(APPEND copyright "Copyright: ${CMAKE_MATCH_1}\nLicense: Expat\n")
  elseif(line STREQUAL "MIT License")
  elseif(line STREQUAL "")
    if(NOT license_body STREQUAL "")
      string(APPEND license_body " .\n")
    endif()
  else()
    string(APPEND license_body " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license_body "${license_body}")
string(APPEND copyright "${license_body}")
file(WRITE "${docdir}/copyright" "${copyright}")
file(REMOVE "${docdir}/LICENSE")

# changelog.gz: one entry per "## [VERSION] - DATE" of CHANGELOG.md, an item
# per bullet, prefixed with its "### " heading.
file(STRINGS "${source}/CHANGELOG.md" changelog_lines)
set(changelog "")
set(version "")
set(kind "")
set(item "")
macro(flush_item)
  if(NOT item STREQUAL "")
    append_wrapped(changelog "  * ${kind}: " "    " "${item}")
    set(item "")
  endif()
endmacro()
macro(close_entry)
  flush_item()
  if(NOT version STREQUAL "")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${date}"
                    OUTPUT_VARIABLE stamp OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "CHANGELOG.md: no date in \"${date}\"")
    endif()
    string(APPEND changelog "\n -- ${CPACK_GRIDSIFT_CONTACT}  ${stamp}\n\n")
  endif()
endmacro()
foreach(line IN LISTS changelog_lines)
  if(line STREQUAL "## [Unreleased]" AND NOT CPACK_GRIDSIFT_RELEASE)
    close_entry()
    set(version "${CPACK_GRIDSIFT_DEBIAN_VERSION}")
    string(TIMESTAMP date "%Y-%m-%d" UTC)
    string(APPEND changelog "gridsift (${version}) UNRELEASED; urgency=medium\n\n")
  elseif(line MATCHES "^## \\[")
    close_entry()
    set(version "")
    if(line MATCHES "^## \\[([0-9.]+)\\] - ([0-9-]+)$")
      set(version "${CMAKE_MATCH_1}")
      set(date "${CMAKE_MATCH_2}")
      string(APPEND changelog "gridsift (${version}) unstable; urgency=medium\n\n")
    endif()
  elseif(line MATCHES "^### (.*)$")
    flush_item()
    set(kind "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^- (.*)$" AND NOT version STREQUAL "")
    flush_item()
    set(item "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  +(.*)$" AND NOT item STREQUAL "")
    string(APPEND item " ${CMAKE_MATCH_1}")
  endif()
endforeach()
close_entry()
string(REGEX REPLACE "\n+$" "\n" changelog "${changelog}")
file(WRITE "${docdir}/changelog" "${changelog}")
gzip_file("${docdir}/changelog")
file(REMOVE "${docdir}/CHANGELOG.md")

# The other documents (the README) over 4 kB, compressed.
file(GLOB documents "${docdir}/*")
foreach(document IN LISTS documents)
  file(SIZE "${document}" size)
  if(size GREATER 4096 AND NOT document MATCHES "(copyright|\\.gz)$")
    gzip_file("${document}")
  endif()
endforeach()
