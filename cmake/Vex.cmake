# vex_folder_library(<name> [DEPS <libs...>] [PACKAGES <link items...>])
# Builds one static library from every .cpp file of the current folder.
# Units register their start-up routines through static registrars, so the
# libraries are linked whole into executables (vex_link).
function(vex_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # the folder has no code yet
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  # Folder libraries always link each other whole (as vex_link does), so a
  # library named again by an executable never meets two link features.
  foreach(dep IN LISTS ARG_DEPS)
    target_link_libraries(${name} PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,${dep}>")
  endforeach()
  target_link_libraries(${name} PUBLIC ${ARG_PACKAGES})
  set_property(GLOBAL APPEND PROPERTY VEX_LIBRARIES ${name})
endfunction()

# vex_link(<target> <vex libraries...>): links the libraries whole, so that
# every unit's start-up registrar is present.
function(vex_link target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
  endforeach()
endfunction()

# vex_test(<folder-name> <vex libraries...>): one GoogleTest executable from
# every *.cpp of the current folder, registered with CTest.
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp;ASAN_OPTIONS=detect_leaks=1"
    DISCOVERY_TIMEOUT 60)
endfunction()
