# The tool's folders are layers, each one static library that links only the
# layers below it: pointfile <- thinning <- pipeline <- compression <- cli
# (testing, the tests' support, sits beside cli). The build enforces the order: the source
# root is on no include path; each library's public include folder is one of
# its own in the build tree, holding a folder named after the layer's folder
# with an entry for each of its public headers, leading to the source. Code
# reaches "pointfile/format.h" only when it links gridsift_pointfile, directly
# or through a layer above it, so an include that runs up a layer (pointfile/
# including "pipeline/pipeline.h") does not build. A layer's private headers
# (its PRIVATE_HEADERS) have entries only in a second include folder, which
# the layer's own sources see and, through gridsift_FOLDER_internals, the
# tests that examine its parts; code above it does not reach them.

# The entry in `dir` for each of `headers` (paths): a symbolic link to it or,
# where links cannot be made (Windows without the right to make them), a
# forwarding header. Entries of earlier runs are removed first, so that a
# header made private loses its public entry.
function(gridsift_layer_entries dir)
  if(IS_SYMLINK ${dir})
    # An earlier build's link to the whole folder: the link goes, not the folder.
    file(REMOVE ${dir})
  endif()
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(header IN LISTS ARGN)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${dir}/${name} SYMBOLIC RESULT failed)
    if(failed)
      file(CONFIGURE OUTPUT ${dir}/${name} CONTENT "#include \"${header}\"\n")
    endif()
  endforeach()
endfunction()

# gridsift_add_layer(FOLDER SOURCES file... [PRIVATE_HEADERS name.h...] [BELOW target...])
# Adds the static library gridsift_FOLDER from the given sources of FOLDER
# (the current source folder), linked publicly to the BELOW targets, with the
# folder's headers reachable as "FOLDER/name.h" by it and whatever links it,
# but for the PRIVATE_HEADERS, which only the library itself and what links
# gridsift_FOLDER_internals reach.
function(gridsift_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PRIVATE_HEADERS;BELOW")
  set(target gridsift_${folder})
  add_library(${target} STATIC ${arg_SOURCES})
  target_link_libraries(${target} PUBLIC ${arg_BELOW})

  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(SORT headers)
  set(public_headers "")
  set(private_headers "")
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    if(name IN_LIST arg_PRIVATE_HEADERS)
      list(APPEND private_headers ${header})
    else()
      list(APPEND public_headers ${header})
    endif()
  endforeach()
  foreach(name IN LISTS arg_PRIVATE_HEADERS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${name})
      message(FATAL_ERROR "${folder}/: no private header ${name}")
    endif()
  endforeach()

  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  set(private_root ${PROJECT_BINARY_DIR}/layers-private/${folder})
  gridsift_layer_entries(${root}/${folder} ${public_headers})
  gridsift_layer_entries(${private_root}/${folder} ${private_headers})
  target_include_directories(${target} PUBLIC ${root} PRIVATE ${private_root})

  add_library(${target}_internals INTERFACE)
  target_include_directories(${target}_internals INTERFACE ${private_root})
  target_link_libraries(${target}_internals INTERFACE ${target})
endfunction()
