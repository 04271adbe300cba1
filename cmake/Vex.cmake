# Folder libraries. Each folder builds one real library, `vex_<folder>`
# (static, or shared with BUILD_SHARED_LIBS), and an interface target named
# after the folder (`Common`, `DBF`, ...; aliased `Vex::<Folder>`) through
# which everything links it. Every unit that builds static state registers
# its start-up routine from a static object of its own file (Startup.h), and
# nothing else references most of those files: the interface target links a
# static library whole (--whole-archive), so every registrar is present in
# each program, whatever the program itself calls. A shared library keeps
# all its objects anyway. Since every link goes through the interface
# target, a library appears on a link line once, always with the same
# feature. Include folders, C++20, dependencies and the sanitizer's link
# options are usage requirements of these targets; the same targets come
# from the installed package (VexConfig.cmake).

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vex)

# vex_folder_library(<name> [EXPORT <Name>] [DEPS <folder libraries...>]
#                    [PACKAGES <link items...>])
# EXPORT installs the library, its headers (include/vex/<name>/) and the
# interface target as Vex::<Name>.
function(vex_folder_library name)
  cmake_parse_arguments(ARG "" "EXPORT" "DEPS;PACKAGES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()  # the folder has no code yet
  endif()
  string(TOLOWER "vex_${name}" library)
  add_library(${library} ${sources})
  # No <target>_EXPORTS definition in the shared build: the objects compile
  # exactly as in the static one, so either build reuses the other's cache.
  set_target_properties(${library} PROPERTIES DEFINE_SYMBOL "")
  target_compile_features(${library} PUBLIC cxx_std_20)
  target_include_directories(${library} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vex/${name}>)
  target_link_libraries(${library} PUBLIC ${ARG_DEPS} ${ARG_PACKAGES})

  add_library(${name} INTERFACE)
  if(BUILD_SHARED_LIBS)
    target_link_libraries(${name} INTERFACE ${library})
  else()
    # Target names inside this expression are not rewritten on export: the
    # installed form names the package's target itself.
    target_link_libraries(${name} INTERFACE
      "$<BUILD_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>>"
      "$<INSTALL_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,Vex::${library}>>")
  endif()
  set_property(GLOBAL APPEND PROPERTY VEX_LIBRARIES ${name})

  if(ARG_EXPORT)
    add_library(Vex::${ARG_EXPORT} ALIAS ${name})
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${ARG_EXPORT})
    install(TARGETS ${library} ${name} EXPORT VexTargets
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
            LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
            RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vex/${name})
  endif()
endfunction()

# vex_object_library(<name> <sources> [DEPS ...] [PACKAGES ...]): the units
# of a program (the converter) that its tests share; their objects go into
# each executable that links the target directly.
function(vex_object_library name sources)
  cmake_parse_arguments(ARG "" "" "DEPS;PACKAGES" ${ARGN})
  add_library(${name} OBJECT ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} ${ARG_PACKAGES})
endfunction()

# vex_link(<target> <folder libraries...>): links the named libraries and,
# through their usage requirements, everything they depend on.
function(vex_link target)
  target_link_libraries(${target} PRIVATE ${ARGN})
endfunction()

# vex_install_package(): the CMake package of the exported libraries.
function(vex_install_package)
  install(EXPORT VexTargets NAMESPACE Vex:: DESTINATION ${VEX_INSTALL_CMAKEDIR})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VexConfig.cmake.in
    ${PROJECT_BINARY_DIR}/VexConfig.cmake INSTALL_DESTINATION ${VEX_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/VexConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/VexConfig.cmake ${PROJECT_BINARY_DIR}/VexConfigVersion.cmake
          DESTINATION ${VEX_INSTALL_CMAKEDIR})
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
    VEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VEX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Each executable runs as a few GoogleTest shards: one process per test
  # would pay the sanitizer and library start-up hundreds of times. The test
  # main sets the offscreen Qt platform and the leak suppressions. A folder
  # whose tests take long sets VEX_TEST_SHARDS higher, so that each shard
  # stays well within the time limit on a machine of two processors.
  set(shards 8)
  if(VEX_TEST_SHARDS)
    set(shards ${VEX_TEST_SHARDS})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${name}.shard${index} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}.shard${index} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      TIMEOUT 600)
  endforeach()
endfunction()
