# Whether this Boost still offers Boost.URL header-only: its boost/url/src.hpp compiles the
# library's sources into the including file. From Boost 1.83 the file is kept only to stop such
# builds with an #error, and the library must be linked. Sets `result` to the file's path, or
# to an empty value when the header-only form is gone.
function(ambrel_boost_url_header_only result include_dirs)
  find_file(source boost/url/src.hpp PATHS ${include_dirs} NO_DEFAULT_PATH NO_CACHE)
  if(source)
    file(STRINGS "${source}" stops REGEX "^[ \t]*#[ \t]*error")
    if(stops)
      set(source "")
    endif()
  endif()
  set(${result} "${source}" PARENT_SCOPE)
endfunction()
