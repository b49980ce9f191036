# Helpers that keep each folder's CMakeLists.txt to a line or two. Sources are
# globbed per folder (CONFIGURE_DEPENDS re-globs on build), so adding a file
# needs no edit of a shared list.

set(VANTELO_WARNINGS -Wall -Wextra -Wno-unused-parameter)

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
  add_library(vantelo_${name} STATIC ${sources} ${ARG_SOURCES} ${stub})
  target_include_directories(vantelo_${name} PUBLIC ${VANTELO_SOURCE_ROOT})
  target_compile_options(vantelo_${name} PRIVATE ${VANTELO_WARNINGS})
  target_link_libraries(vantelo_${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# vantelo_add_program(<name> <sources>... DEPENDS <targets>...)
function(vantelo_add_program name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${VANTELO_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE ${VANTELO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()
