# The tool's folders are layers, each one static library that links only the
# layers below it: pointfile <- thinning <- pipeline <- compression <- cli
# (testing, the tests' support, sits beside cli). The build enforces the order: the source
# root is on no include path; each library's public include folder is one of
# its own in the build tree, holding a single entry named after its folder that
# leads to the folder's sources. Code reaches "pointfile/format.h" only when it
# links gridsift_pointfile, directly or through a layer above it, so an include
# that runs up a layer (pointfile/ including "pipeline/pipeline.h") does not
# build.

# gridsift_add_layer(FOLDER SOURCES file... [BELOW target...])
# Adds the static library gridsift_FOLDER from the given sources of FOLDER
# (the current source folder), linked publicly to the BELOW targets, with the
# folder's headers reachable as "FOLDER/name.h" by it and whatever links it.
function(gridsift_add_layer folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;BELOW")
  set(target gridsift_${folder})
  add_library(${target} STATIC ${arg_SOURCES})
  target_link_libraries(${target} PUBLIC ${arg_BELOW})

  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  set(entry ${root}/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT IS_SYMLINK ${entry} AND NOT IS_DIRECTORY ${entry})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${entry} SYMBOLIC RESULT failed)
    if(failed)
      # No symbolic links here (Windows without the right to make them): a
      # forwarding header per header stands in for the link.
      file(MAKE_DIRECTORY ${entry})
      file(WRITE ${entry}/.forwarding "")
    endif()
  endif()
  if(EXISTS ${entry}/.forwarding)
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(header IN LISTS headers)
      get_filename_component(name ${header} NAME)
      file(CONFIGURE OUTPUT ${entry}/${name} CONTENT "#include \"${header}\"\n")
    endforeach()
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
