cmake_minimum_required(VERSION 3.25)
# Fails when the program loads Qt Widgets:
#   cmake -DPROGRAM=<path> -P CheckNoWidgets.cmake
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE libraries RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${result})")
endif()
if(libraries MATCHES "libQt6Widgets")
  message(FATAL_ERROR "${PROGRAM} links Qt Widgets")
endif()
message(STATUS "${PROGRAM}: no widgets")
