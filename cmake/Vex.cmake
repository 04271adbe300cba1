# Folder libraries are OBJECT libraries: an executable takes the objects of
# every folder library it needs exactly once (vex_link computes the closure),
# so each unit's start-up registrar is present and nothing is linked twice.
# Usage requirements (include folders, packages) flow through the DEPS links.

# vex_folder_library(<name> [DEPS <folder libraries...>] [PACKAGES <link items...>])
function(vex_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # the folder has no code yet
  endif()
  vex_object_library(${name} "${sources}" DEPS ${ARG_DEPS} PACKAGES ${ARG_PACKAGES})
endfunction()

# vex_object_library(<name> <sources> [DEPS ...] [PACKAGES ...])
function(vex_object_library name sources)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PACKAGES})
  set(closure ${ARG_DEPS})
  foreach(dep IN LISTS ARG_DEPS)
    get_property(sub GLOBAL PROPERTY VEX_CLOSURE_${dep})
    list(APPEND closure ${sub})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY VEX_CLOSURE_${name} ${closure})
  set_property(GLOBAL APPEND PROPERTY VEX_LIBRARIES ${name})
endfunction()

# vex_link(<target> <folder libraries...>): links the objects of the named
# libraries and of everything they depend on, each once.
function(vex_link target)
  set(all ${ARGN})
  foreach(lib IN LISTS ARGN)
    get_property(sub GLOBAL PROPERTY VEX_CLOSURE_${lib})
    list(APPEND all ${sub})
  endforeach()
  list(REMOVE_DUPLICATES all)
  target_link_libraries(${target} PRIVATE ${all})
endfunction()

# vex_test(<executable> <folder libraries...>): one GoogleTest executable from
# every *.cpp of the current folder, registered with CTest in shards.
function(vex_test name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE vex_test_support GTest::gtest)
  vex_link(${name} ${ARGN})
  target_compile_definitions(${name} PRIVATE
    VEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # Each executable runs as a few GoogleTest shards: one process per test
  # would pay the sanitizer and library start-up hundreds of times. The test
  # main sets the offscreen Qt platform and the leak suppressions.
  set(shards 8)
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}.shard${index} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}.shard${index} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      TIMEOUT 600)
  endforeach()
endfunction()
