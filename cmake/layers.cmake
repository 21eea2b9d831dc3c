# quorvel_layer(TARGET FOLDER [BELOW LIBRARY] SOURCES ...): the library of src/FOLDER, linked to the
# layer below it. Its build fails when a file of src/FOLDER includes a header of a folder that is
# neither its own nor one of the layers below (check_layers.cmake): not a layer above, and not
# another program's folder, since programs stand side by side on the same layers.
function(quorvel_layer target folder)
  cmake_parse_arguments(PARSE_ARGV 2 LAYER "" "BELOW" "SOURCES")
  add_library(${target} STATIC ${LAYER_SOURCES})
  target_link_libraries(${target} PRIVATE quorvel_warnings)
  set(allowed ${folder})
  if(LAYER_BELOW)
    target_link_libraries(${target} PUBLIC ${LAYER_BELOW})
    get_target_property(below ${LAYER_BELOW} QUORVEL_LAYER_FOLDERS)
    set(allowed "${below}|${folder}")
  endif()
  set_target_properties(${target} PROPERTIES QUORVEL_LAYER_FOLDERS "${allowed}")

  file(GLOB layer_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp
    ${PROJECT_SOURCE_DIR}/src/${folder}/*.hpp)
  # Ninja makes the folders of a command's outputs; Make does not.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/layers)
  set(stamp ${PROJECT_BINARY_DIR}/layers/${folder}.checked)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DFOLDER=${folder}
      -DALLOWED=${allowed} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    DEPENDS ${layer_files} ${PROJECT_SOURCE_DIR}/cmake/check_layers.cmake
    COMMENT "Checking the includes of src/${folder}"
    VERBATIM)
  add_custom_target(${target}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${target}_includes)
endfunction()
