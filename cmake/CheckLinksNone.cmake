# A check run by the "build" tests: a target links none of the given folders,
# directly or through what it links.
#   cmake -DMANIFEST=<build>/layers.cmake -DTARGET=<target> -DFOLDERS=<a|b|...> -P CheckLinksNone.cmake
cmake_minimum_required(VERSION 3.25)

include(${MANIFEST})
string(REPLACE "|" ";" folders "${FOLDERS}")
set(linked)
foreach(folder IN LISTS folders)
  if(folder IN_LIST VANTELO_LAYER_ALLOWED_${TARGET})
    list(APPEND linked ${folder})
  endif()
endforeach()
if(linked)
  message(FATAL_ERROR "${TARGET} links ${linked}")
endif()
message(STATUS "${TARGET} links none of ${folders}")
