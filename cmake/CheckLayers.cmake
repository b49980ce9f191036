# The layering check, run by the "build" tests:
#   cmake -DSOURCE_ROOT=<top of the tree> -DMANIFEST=<build>/layers.cmake -P CheckLayers.cmake
#
# Every source of a library, test, plug-in or benchmark may include headers
# of its own folder and of the libraries its target links, nothing else; a
# library links only folders before it in VANTELO_LIBRARY_FOLDERS. The build
# already fails on most such includes (each target sees only what it links);
# this check names every offender at once, and also catches an include that
# happens to resolve through another way in (a file next to the includer).
cmake_minimum_required(VERSION 3.25)

include(${MANIFEST})

# Top folders whose headers are included from the top of the tree.
set(project_tops platform KVRIOLib playlist ui appbase app support tools plugins tests)

# Every folder a target lives in: an include is attributed to the longest one
# its path begins with.
set(known_folders)
foreach(target IN LISTS VANTELO_LAYER_TARGETS)
  list(APPEND known_folders ${VANTELO_LAYER_ALLOWED_${target}})
endforeach()
list(APPEND known_folders ${VANTELO_LAYER_ORDER})
list(REMOVE_DUPLICATES known_folders)

function(owning_folder path out)
  set(best "")
  string(LENGTH "${best}" best_length)
  string(LENGTH "${path}" path_length)
  foreach(folder IN LISTS known_folders)
    string(LENGTH "${folder}" length)
    if(length GREATER_EQUAL path_length)
      continue()
    endif()
    string(SUBSTRING "${path}" 0 ${length} head)
    string(SUBSTRING "${path}/" ${length} 1 next)
    if(head STREQUAL folder AND next STREQUAL "/" AND length GREATER best_length)
      set(best ${folder})
      set(best_length ${length})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

set(problems "")

# Links go down the list only.
foreach(target IN LISTS VANTELO_LAYER_TARGETS)
  set(folder ${VANTELO_LAYER_FOLDER_${target}})
  list(FIND VANTELO_LAYER_ORDER "${folder}" own_rank)
  if(own_rank LESS 0)
    continue()
  endif()
  foreach(allowed IN LISTS VANTELO_LAYER_ALLOWED_${target})
    list(FIND VANTELO_LAYER_ORDER "${allowed}" rank)
    if(rank GREATER own_rank)
      string(APPEND problems "${target} (${folder}) links ${allowed}, a layer above it\n")
    endif()
  endforeach()
endforeach()

# Includes stay within what the target links. A folder holding several
# targets' sources (tests/plugins and its plug-ins) is checked against the
# union of what they may include; the compiler checks each target alone.
set(checked_folders)
foreach(target IN LISTS VANTELO_LAYER_TARGETS)
  set(folder ${VANTELO_LAYER_FOLDER_${target}})
  list(APPEND checked_folders ${folder})
  list(APPEND allowed_in_${folder} ${VANTELO_LAYER_ALLOWED_${target}})
endforeach()
list(REMOVE_DUPLICATES checked_folders)

foreach(folder IN LISTS checked_folders)
  # Sub-folders that are targets of their own are checked as themselves.
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_ROOT}
    ${SOURCE_ROOT}/${folder}/*.cpp ${SOURCE_ROOT}/${folder}/*.h)
  foreach(source IN LISTS sources)
    owning_folder("${source}" owner)
    if(NOT owner STREQUAL folder)
      continue()
    endif()
    file(STRINGS ${SOURCE_ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(included ${CMAKE_MATCH_1})
      if(NOT included MATCHES "^([^/]+)/")
        continue() # a file next to the includer
      endif()
      if(NOT CMAKE_MATCH_1 IN_LIST project_tops)
        continue()
      endif()
      owning_folder("${included}" target_folder)
      if(included MATCHES "^tests/" AND "tests" IN_LIST allowed_in_${folder})
        continue() # test helpers of any folder; the compiler checks what they include
      endif()
      if(target_folder STREQUAL "")
        string(APPEND problems "${source}: includes \"${included}\", which belongs to no library it links\n")
      elseif(NOT target_folder IN_LIST allowed_in_${folder})
        string(APPEND problems "${source}: includes \"${included}\" of ${target_folder}, which ${folder} does not link\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  # Plain lines, one per problem (an error message would be re-wrapped).
  message(NOTICE "Layering broken:\n${problems}")
  message(FATAL_ERROR "Layering broken")
endif()
message(STATUS "Layers hold: ${VANTELO_LAYER_ORDER}")
