# Fails when EXECUTABLE needs a shared Boost library at run time: the macOS bundle ships no
# Boost, so a Linux build that links one shows the same fault before any Mac sees it.
#   cmake -DEXECUTABLE=<file> -P linked_libraries.cmake
execute_process(COMMAND readelf --dynamic "${EXECUTABLE}" RESULT_VARIABLE status OUTPUT_VARIABLE dynamic
                ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf cannot read ${EXECUTABLE}: ${error}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]\n]+)\\]" needed_lines "${dynamic}")
if(NOT needed_lines)
  message(FATAL_ERROR "readelf lists no needed libraries for ${EXECUTABLE}; cannot judge")
endif()
foreach(line IN LISTS needed_lines)
  if(line MATCHES "\\[(libboost[^]]*)\\]")
    message(FATAL_ERROR "${EXECUTABLE} needs the shared library ${CMAKE_MATCH_1}; Boost must be built in")
  endif()
endforeach()
list(LENGTH needed_lines count)
message(STATUS "${count} needed libraries, none of them Boost")
