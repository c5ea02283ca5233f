# One static library per folder of src/. A library sees the headers of its own folder and
# of the libraries it links, and no others: each folder's headers are reached through an
# include directory of its own in the build tree (holding one link, <folder> -> src/<folder>),
# so "#include "app/MainForm.h"" fails to build anywhere app is not linked.
function(lobbyd_layer folder)
  cmake_parse_arguments(LAYER "" "" "DEPENDS" ${ARGN})
  set(target lobbyd_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  set(headers ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${headers})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${headers}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${headers})
  foreach(dependency ${LAYER_DEPENDS})
    target_link_libraries(${target} PUBLIC lobbyd_${dependency})
  endforeach()
  target_precompile_headers(${target} REUSE_FROM lobbyd_pch)
endfunction()

# Compiles one source that includes the header against a layer's view of the tree, as a
# test: it must fail when the header lies outside what the layer may see, and build when it
# lies inside. The build tree is shared, so these run one at a time.
function(lobbyd_layer_probe layer expectation header)
  string(MAKE_C_IDENTIFIER "${layer}_${header}" name)
  set(source ${CMAKE_BINARY_DIR}/layer_probes/${name}.cpp)
  file(WRITE ${source} "#include \"${header}\"\n")
  add_library(probe_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(probe_${name} PRIVATE lobbyd_${layer})
  add_test(NAME Layers.${layer}.${expectation}.${header}
           COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target probe_${name})
  set_tests_properties(Layers.${layer}.${expectation}.${header} PROPERTIES RESOURCE_LOCK build_tree)
  if(expectation STREQUAL "Refuses")
    set_tests_properties(Layers.${layer}.${expectation}.${header} PROPERTIES WILL_FAIL TRUE)
  endif()
endfunction()
