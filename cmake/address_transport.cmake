# How a page address reaches its server, in the terms of macOS's App Transport Security:
#   ambrel_address_transport(<address> <result variable>)
# sets the variable to
#   secure    https
#   loopback  plain http to this machine: localhost, 127.0.0.0/8 or [::1] (loads only in a build that
#             allows local networking: the smoke variant, a development build)
#   insecure  plain http to any other host
#   other     anything else (the asset scheme, text that is no http address)
# Read case-insensitively; the host is what lies between "//" and the first "/", "?", "#" or "\",
# after any user information, without its port. Anything that does not read as loopback is not
# loopback ("http://127.0.0.1.example/", "http://127.0.0.1@example/").
function(ambrel_address_transport address result)
  string(TOLOWER "${address}" lower)
  if(lower MATCHES "^https://")
    set(${result} secure PARENT_SCOPE)
    return()
  endif()
  if(NOT lower MATCHES "^http://")
    set(${result} other PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "^http://" "" rest "${lower}")
  string(REGEX REPLACE "[/?#\\\\].*$" "" authority "${rest}")
  string(REGEX REPLACE "^.*@" "" host_port "${authority}")
  if(host_port MATCHES "^\\[([^]]*)\\](:[0-9]*)?$")
    set(host "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE ":[0-9]*$" "" host "${host_port}")
  endif()
  if(host STREQUAL "localhost" OR host STREQUAL "::1"
     OR host MATCHES "^127\\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])\\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])\\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])$")
    set(${result} loopback PARENT_SCOPE)
  else()
    set(${result} insecure PARENT_SCOPE)
  endif()
endfunction()
