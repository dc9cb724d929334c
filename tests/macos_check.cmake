# The macOS compile check, run where there is no Mac: clang++-19 parses the macOS backend
# against our own declarations of the AppKit / WebKit API it uses (platform/macos/check/), and
# the portable core against libc++, the standard library a Mac builds it with. It shows the
# backend is consistent with those declarations and the core free of libstdc++-only code; it
# does not show that anything runs. Fails when clang++-19 is not installed.
#
# Every C++ file a Mac build compiles (the core, the executable, the unit tests, the test support
# and the tools) is parsed with mac-interfaces.h forced in front: it poisons the Linux-only and
# glibc-only calls, so one of them in such a file fails this check. Linux-only code lives in
# files named *_linux.cpp, which a Mac build leaves out and so does this check.

set(AMBREL_MACOS_CHECK_COMPILER clang++-19 CACHE STRING "Compiler of the macOS compile check")
set(ambrel_check_script "${PROJECT_SOURCE_DIR}/platform/macos/check/syntax-check.sh")

# nlohmann-json and Boost from wherever they were found; the compiler's own directories stay
# out, since naming /usr/include again would put it ahead of libc++'s headers.
get_target_property(ambrel_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
set(ambrel_check_includes)
foreach(dir IN LISTS ambrel_json_includes Boost_INCLUDE_DIRS)
  if(dir AND NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES AND NOT dir MATCHES "^/usr(/local)?/include/?$")
    list(APPEND ambrel_check_includes "-isystem" "${dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES ambrel_check_includes)

set(ambrel_check_common -fsyntax-only -std=c++2b -stdlib=libc++ -I "${PROJECT_SOURCE_DIR}" ${ambrel_check_includes})

# -D__APPLE__ is left out: with it libc++ takes its Darwin paths (xlocale.h and the like),
# which a Linux system does not have. The code behind `#if defined(__APPLE__)` is checked by
# the Mac build only.
set(ambrel_check_objcxx -x objective-c++ -fobjc-arc -fblocks -fobjc-runtime=macosx-12.0
    -I "${PROJECT_SOURCE_DIR}/platform/macos/check"
    -Wall -Wextra -Wpedantic -Wundeclared-selector -Werror)
foreach(source IN ITEMS
    platform/macos/runtime.mm
    platform/macos/window.mm
    platform/macos/webview.mm
    platform/macos/scheme_handler.mm
    platform/macos/policies.mm
    platform/macos/input.mm
    platform/macos/menu.mm)
  add_test(NAME "macos-check:${source}"
           COMMAND "${ambrel_check_script}" "${AMBREL_MACOS_CHECK_COMPILER}" ${ambrel_check_common}
                   ${ambrel_check_objcxx} "${PROJECT_SOURCE_DIR}/${source}")
endforeach()

# The core as the Mac compiles it: every source of the core's layer libraries that is in the
# tree, and the executable's own two.
set(ambrel_check_core_sources)
foreach(library IN LISTS AMBREL_CORE_LIBRARIES)
  get_target_property(sources ${library} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      list(APPEND ambrel_check_core_sources "${source}")
    endif()
  endforeach()
endforeach()
list(APPEND ambrel_check_core_sources app/main.cpp app/build_settings.cpp)
set(ambrel_check_cxx -x c++ -Wall -Wextra
    -include "${PROJECT_SOURCE_DIR}/platform/macos/check/mac-interfaces.h"
    "-DAMBREL_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\""
    "-DAMBREL_OS_NAME=\"macos\""
    "-DAMBREL_PRODUCTION_URL_TEXT=\"https://app.ambrel.example/\""
    "-DAMBREL_DEVELOPMENT_URL_TEXT=\"http://localhost:4001/\""
    "-DAMBREL_VERSION_TEXT=\"${PROJECT_VERSION}\""
    -DAMBREL_DEVELOPMENT_BUILD=0)

# The unit tests, the test support and the tools, with the Mac's own files in place of Linux's.
set(ambrel_check_other_targets ambrel_unit_tests ambrel-devserver)
if(TARGET make-icons)
  list(APPEND ambrel_check_other_targets make-icons)
endif()
foreach(target IN LISTS ambrel_check_other_targets)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    file(RELATIVE_PATH source "${PROJECT_SOURCE_DIR}" "${source}")
    if(source MATCHES "_linux\\.cpp$")
      string(REGEX REPLACE "_linux\\.cpp$" "_macos.cpp" source "${source}")
    endif()
    if(NOT source MATCHES "^\\.\\." AND NOT source IN_LIST ambrel_check_core_sources)
      list(APPEND ambrel_check_core_sources "${source}")
    endif()
  endforeach()
endforeach()

foreach(source IN LISTS ambrel_check_core_sources)
  add_test(NAME "macos-check:${source}"
           COMMAND "${ambrel_check_script}" "${AMBREL_MACOS_CHECK_COMPILER}" ${ambrel_check_common}
                   ${ambrel_check_cxx} "${PROJECT_SOURCE_DIR}/${source}")
endforeach()

# The check itself: a file that calls a Linux-only function must fail it, with the poison as
# the reason (not a missing header or a typo).
add_test(NAME "macos-check:linux-only call is refused"
         COMMAND "${ambrel_check_script}" "${AMBREL_MACOS_CHECK_COMPILER}" ${ambrel_check_common}
                 ${ambrel_check_cxx} "${PROJECT_SOURCE_DIR}/platform/macos/check/linux-only-call.cpp")
set_tests_properties("macos-check:linux-only call is refused" PROPERTIES
  PASS_REGULAR_EXPRESSION "linux-only-call.cpp:[0-9]+:[0-9]+: error: attempt to use a poisoned identifier")

get_property(ambrel_all_tests DIRECTORY PROPERTY TESTS)
list(FILTER ambrel_all_tests INCLUDE REGEX "^macos-check:")
set_tests_properties(${ambrel_all_tests} PROPERTIES LABELS macos-check TIMEOUT 300)
