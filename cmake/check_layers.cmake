# Fails when a file includes a layer its own does not stand on.
#
#   cmake -DSOURCE_DIR=<tree> "-DLAYERS=<layer>=<layer>,<layer> ..." -P check_layers.cmake
#
# LAYERS names each layer folder with the layers it stands on directly ("window=config"); a
# layer may include its own files and those of every layer below it, found by following the
# table down. Nothing else: not the layers above it (an arrow that runs up makes a loop), and not
# a sibling (two layers that stand on the same one, such as window/ and desktop/). A file belongs
# to the longest layer folder that holds it (platform/gtk/ before platform/); folders named
# "check" hold declarations for a compile check and are left out.
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR OR NOT LAYERS)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> \"-DLAYERS=<layer>=<below>,... ...\" -P check_layers.cmake")
endif()

separate_arguments(entries UNIX_COMMAND "${LAYERS}")
set(layers)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" split)
  if(split LESS 1)
    message(FATAL_ERROR "layer entry '${entry}' is not <layer>=<layers below>")
  endif()
  string(SUBSTRING "${entry}" 0 ${split} layer)
  math(EXPR rest "${split} + 1")
  string(SUBSTRING "${entry}" ${rest} -1 below)
  string(REPLACE "," ";" below "${below}")
  list(APPEND layers "${layer}")
  set("stands_on_${layer}" ${below})
endforeach()

# What each layer may include: itself and everything below it.
foreach(layer IN LISTS layers)
  set(reach "${layer}")
  set(queue ${stands_on_${layer}})
  while(queue)
    list(POP_FRONT queue next)
    if(NOT next IN_LIST layers)
      message(FATAL_ERROR "layer ${layer} stands on '${next}', which is no layer")
    endif()
    if(NOT next IN_LIST reach)
      list(APPEND reach "${next}")
      list(APPEND queue ${stands_on_${next}})
    endif()
  endwhile()
  set("reach_${layer}" ${reach})
endforeach()

# The longest layer folder that `path` lies in, or nothing.
function(layer_of path out)
  set(found "")
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}" length)
    string(LENGTH "${found}" found_length)
    if(path MATCHES "^${layer}/" AND length GREATER found_length)
      set(found "${layer}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(checked 0)
set(faults 0)
foreach(layer IN LISTS layers)
  file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.hpp"
       "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.mm")
  foreach(file IN LISTS files)
    if(file MATCHES "/check/")
      continue()
    endif()
    layer_of("${file}" owner)
    if(NOT owner STREQUAL layer)
      continue()  # a file of a layer inside this folder: checked with that one
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*(include|import)[ \t]*\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*" "\\1" target "${line}")
      layer_of("${target}" used)
      if(used AND NOT used IN_LIST reach_${layer})
        string(REPLACE ";" "/, " allowed "${reach_${layer}}")
        message(SEND_ERROR "${file} includes ${target}: ${layer}/ may use only ${allowed}/, not ${used}/. "
                           "Move what it needs into one of those, or let a layer above both hand it over as a value.")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(checked EQUAL 0)
  message(FATAL_ERROR "no sources found under ${SOURCE_DIR}")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} of the includes in ${checked} files leave their layer's reach")
endif()
message(STATUS "${checked} files, every include within its layer's reach")
