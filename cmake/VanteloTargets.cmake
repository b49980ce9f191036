# Helpers that keep each folder's CMakeLists.txt to a line or two. Sources are
# globbed per folder (CONFIGURE_DEPENDS re-globs on build), so adding a file
# needs no edit of a shared list.
#
# Layers: each library sees only its own folder's headers and those of the
# libraries it links. Headers are still included from the top of the tree
# ("KVRIOLib/media/KVRDisplayMode.h"): every target gets an include root of
# its own under build/include/<target>, holding a link to its folder at the
# same relative path, and passes it on to whoever links it. A file that
# includes a header of a layer its target does not link finds no such file.
# Libraries are added in the order of VANTELO_LIBRARY_FOLDERS, so a link to a
# library not made yet is a link upwards and stops the configuration.

set(VANTELO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# Precompiled headers: Qt Core and the standard library headers nearly every
# source includes take most of its compile time. They are compiled twice in
# all, once as libraries are compiled (position-independent code) and once as
# test programs are (with GoogleTest), and every library and test program
# takes one of the two. Turn off to see what a source misses.
option(VANTELO_PRECOMPILED_HEADERS "Precompile the common Qt, standard library and GoogleTest headers" ON)
set(VANTELO_PCH_HEADERS
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <memory> <mutex> <optional>
  <thread> <vector>
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject>
  <QString> <QStringList> <QUrl> <QVariant> <QVariantMap>)

# Test programs' own code is compiled lighter than the code it tests: in a
# build with optimisation and debug information, -O1 with line tables only
# (backtraces and a debugger's steps keep their files and lines, not their
# variables). It halves the compile time of a test source, and test sources
# are two thirds of the build; what the tests run (the libraries, the
# programs) keeps the build type's flags.
set(VANTELO_TEST_CODE_OPTIONS $<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)

# vantelo_precompile_headers(<target> <library|tests>)
function(vantelo_precompile_headers target kind)
  if(NOT VANTELO_PRECOMPILED_HEADERS)
    return()
  endif()
  set(provider vantelo_pch_${kind})
  if(NOT TARGET ${provider})
    set(stub ${CMAKE_BINARY_DIR}/${provider}.cpp)
    if(kind STREQUAL "tests")
      file(WRITE ${stub} "int main() { return 0; }\n")
      add_executable(${provider} EXCLUDE_FROM_ALL ${stub})
      # The header is compiled as the test sources that take it are.
      target_compile_options(${provider} PRIVATE ${VANTELO_TEST_CODE_OPTIONS})
      target_link_libraries(${provider} PRIVATE Qt6::Core GTest::gtest)
      target_precompile_headers(${provider} PRIVATE ${VANTELO_PCH_HEADERS} <gtest/gtest.h>)
    else()
      file(WRITE ${stub} "// compiles the precompiled headers of the libraries\n")
      add_library(${provider} OBJECT ${stub})
      target_link_libraries(${provider} PRIVATE Qt6::Core)
      target_precompile_headers(${provider} PRIVATE ${VANTELO_PCH_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${provider})
endfunction()

# vantelo_stage_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
# Gives the target an include root holding links to the folders (relative to
# the top of the tree).
function(vantelo_stage_headers target scope)
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  foreach(folder IN LISTS ARGN)
    set(link ${stage}/${folder})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${link})
      file(CREATE_LINK ${VANTELO_SOURCE_ROOT}/${folder} ${link} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} ${scope} ${stage})
endfunction()

# Records the folders a target's sources may include from: its own and those
# of every project library it links, directly or not. Written out for the
# layering test (tests/build) once every folder has been added.
function(_vantelo_record_layer target folders)
  list(GET folders 0 folder)
  set(allowed ${folders})
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "^vantelo_" AND NOT dep MATCHES "^vantelo_testmain_")
      if(NOT TARGET ${dep})
        message(FATAL_ERROR "${folder}: links ${dep}, which is not made yet: a library links only the "
                            "layers below it (see VANTELO_LIBRARY_FOLDERS in the top CMakeLists.txt)")
      endif()
      get_property(dep_allowed GLOBAL PROPERTY VANTELO_LAYER_ALLOWED_${dep})
      list(APPEND allowed ${dep_allowed})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY VANTELO_LAYER_ALLOWED_${target} "${allowed}")
  set_property(GLOBAL APPEND PROPERTY VANTELO_LAYER_TARGETS ${target})
  set_property(GLOBAL PROPERTY VANTELO_LAYER_FOLDER_${target} ${folder})
endfunction()

# vantelo_add_library(<name> [DEPENDS <targets>...])
# Builds every .cpp/.h in the calling folder (and its sub-folders) into the
# static library vantelo_<name>.
function(vantelo_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;SOURCES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  # A folder may hold only headers for a while; give the library one object.
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/vantelo_${name}_stub.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// placeholder object of a header-only folder\n")
  endif()
  file(RELATIVE_PATH folder ${VANTELO_SOURCE_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
  _vantelo_record_layer(vantelo_${name} ${folder} ${ARG_DEPENDS})
  add_library(vantelo_${name} STATIC ${sources} ${ARG_SOURCES} ${stub})
  vantelo_stage_headers(vantelo_${name} PUBLIC ${folder})
  target_compile_options(vantelo_${name} PRIVATE ${VANTELO_WARNINGS})
  target_link_libraries(vantelo_${name} PUBLIC ${ARG_DEPENDS})
  vantelo_precompile_headers(vantelo_${name} library)
endfunction()

# vantelo_add_program(<name> <sources>... DEPENDS <targets>...)
# The program's sources see the headers of what it links.
function(vantelo_add_program name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE ${VANTELO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# Writes what each target may include (build/layers.cmake) for the layering
# test. Called once, after every folder has been added.
function(vantelo_write_layer_manifest)
  get_property(targets GLOBAL PROPERTY VANTELO_LAYER_TARGETS)
  set(text "# Made by CMake: the folders each target's sources may include from.\n")
  string(APPEND text "set(VANTELO_LAYER_ORDER \"${VANTELO_LIBRARY_FOLDERS}\")\n")
  string(APPEND text "set(VANTELO_LAYER_TARGETS \"${targets}\")\n")
  foreach(target IN LISTS targets)
    get_property(folder GLOBAL PROPERTY VANTELO_LAYER_FOLDER_${target})
    get_property(allowed GLOBAL PROPERTY VANTELO_LAYER_ALLOWED_${target})
    string(APPEND text "set(VANTELO_LAYER_FOLDER_${target} \"${folder}\")\n")
    string(APPEND text "set(VANTELO_LAYER_ALLOWED_${target} \"${allowed}\")\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.cmake.new "${text}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/layers.cmake.new ${CMAKE_BINARY_DIR}/layers.cmake ONLY_IF_DIFFERENT)
endfunction()
