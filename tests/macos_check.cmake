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

# The backend is parsed for a macOS target at the deployment target, so that availability counts:
# our declarations carry Apple's API_AVAILABLE annotations, and a call newer than the deployment
# target (AMBREL_MACOS_MINIMUM_SUPPORTED, from packaging/macos/info_plist.cmake) outside an
# @available check fails here as it fails the Mac build. The headers found are
# Linux's C library (x86_64's on this machine, hence that architecture rather than arm64) bridged
# by darwin-libc/, and libc++. Two of clang's Darwin macros clash with glibc's attribute macros
# of the same names and go; glibc hides the POSIX calls libc++ needs unless asked for them.
include("${PROJECT_SOURCE_DIR}/platform/macos/sources.cmake")
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(ambrel_check_arch arm64)
else()
  set(ambrel_check_arch x86_64)
endif()
set(ambrel_check_libc_includes)
if(CMAKE_LIBRARY_ARCHITECTURE)
  list(APPEND ambrel_check_libc_includes -isystem "/usr/include/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(ambrel_check_objcxx -target "${ambrel_check_arch}-apple-macos${AMBREL_MACOS_MINIMUM_SUPPORTED}"
    -U__nonnull -U__nullable -D_GNU_SOURCE
    -isystem "${PROJECT_SOURCE_DIR}/platform/macos/check/darwin-libc" ${ambrel_check_libc_includes}
    -x objective-c++ -fobjc-arc -fblocks
    -I "${PROJECT_SOURCE_DIR}/platform/macos/check"
    -Wall -Wextra -Wpedantic -Wundeclared-selector -Wunguarded-availability-new -Werror)
foreach(source IN LISTS AMBREL_MACOS_SOURCES)
  add_test(NAME "macos-check:${source}"
           COMMAND "${ambrel_check_script}" "${AMBREL_MACOS_CHECK_COMPILER}" ${ambrel_check_common}
                   ${ambrel_check_objcxx} "${PROJECT_SOURCE_DIR}/${source}")
endforeach()

# Every method the backend defines is declared somewhere (Apple's in platform/macos/check/), so
# that the compiler has a signature to hold each delegate method to.
set(ambrel_check_dir "${PROJECT_SOURCE_DIR}/platform/macos/check")
list(TRANSFORM AMBREL_MACOS_SOURCES PREPEND "${PROJECT_SOURCE_DIR}/" OUTPUT_VARIABLE ambrel_macos_source_paths)
add_test(NAME "macos-check:every backend method is declared"
         COMMAND Python3::Interpreter "${ambrel_check_dir}/declared_methods.py"
                 --headers "${ambrel_check_dir}" "${PROJECT_SOURCE_DIR}/platform/macos/macos_backend.hpp"
                 --sources ${ambrel_macos_source_paths})
# Every @available check names a version newer than the deployment target (an older one claims
# support the deployment target rules out and guards dead code).
add_test(NAME "macos-check:every availability check is newer than the deployment target"
         COMMAND Python3::Interpreter "${ambrel_check_dir}/available_versions.py"
                 --minimum "${AMBREL_MACOS_MINIMUM_SUPPORTED}" ${ambrel_macos_source_paths})
# The one list of backend files holds every .mm file of platform/macos.
add_test(NAME "macos-check:every backend file is listed"
         COMMAND ${CMAKE_COMMAND} "-DDIRECTORY=${PROJECT_SOURCE_DIR}/platform/macos"
                 "-DSOURCES=${AMBREL_MACOS_SOURCES}" -P "${ambrel_check_dir}/source_list.cmake")

# Each strictness above shown failing on a fixture, for the reason it exists.
set(ambrel_fixtures "${ambrel_check_dir}/fixtures")
add_test(NAME "macos-check:fixture: a call newer than the deployment target"
         COMMAND "${ambrel_check_script}" "${AMBREL_MACOS_CHECK_COMPILER}" ${ambrel_check_common}
                 ${ambrel_check_objcxx} "${ambrel_fixtures}/unguarded-call.mm")
set_tests_properties("macos-check:fixture: a call newer than the deployment target" PROPERTIES
  PASS_REGULAR_EXPRESSION "unguarded-call.mm:[0-9]+:[0-9]+: error: 'activate' is only available on macOS 14.0 or newer")
add_test(NAME "macos-check:fixture: a dialog method with the wrong handler"
         COMMAND "${ambrel_check_script}" "${AMBREL_MACOS_CHECK_COMPILER}" ${ambrel_check_common}
                 ${ambrel_check_objcxx} "${ambrel_fixtures}/mismatched-dialog-handler.mm")
set_tests_properties("macos-check:fixture: a dialog method with the wrong handler" PROPERTIES
  PASS_REGULAR_EXPRESSION "error: conflicting parameter types in implementation of 'webView:runJavaScriptConfirmPanelWithMessage:initiatedByFrame:completionHandler:'")
add_test(NAME "macos-check:fixture: a misspelt delegate method"
         COMMAND Python3::Interpreter "${ambrel_check_dir}/declared_methods.py"
                 --headers "${ambrel_check_dir}" "${PROJECT_SOURCE_DIR}/platform/macos/macos_backend.hpp"
                 --sources "${ambrel_fixtures}/misspelt-delegate-method.mm")
set_tests_properties("macos-check:fixture: a misspelt delegate method" PROPERTIES
  PASS_REGULAR_EXPRESSION "misspelt-delegate-method.mm:[0-9]+: -\\[AmbrelFixtureDelegate webView:runJavaScriptAlertPanelWithMesage:initiatedByFrame:completionHandler:\\] is declared nowhere")
add_test(NAME "macos-check:fixture: an availability check the deployment target guarantees"
         COMMAND Python3::Interpreter "${ambrel_check_dir}/available_versions.py"
                 --minimum "${AMBREL_MACOS_MINIMUM_SUPPORTED}" "${ambrel_fixtures}/stale-available.mm")
set_tests_properties("macos-check:fixture: an availability check the deployment target guarantees" PROPERTIES
  PASS_REGULAR_EXPRESSION "stale-available.mm:5: @available\\(macOS 11.0\\) is always true at the deployment target 12.0")
set(ambrel_short_list ${AMBREL_MACOS_SOURCES})
list(REMOVE_ITEM ambrel_short_list platform/macos/input.mm)
add_test(NAME "macos-check:fixture: a backend file left out of the list"
         COMMAND ${CMAKE_COMMAND} "-DDIRECTORY=${PROJECT_SOURCE_DIR}/platform/macos"
                 "-DSOURCES=${ambrel_short_list}" -P "${ambrel_check_dir}/source_list.cmake")
set_tests_properties("macos-check:fixture: a backend file left out of the list" PROPERTIES
  PASS_REGULAR_EXPRESSION "platform/macos/input.mm is not in the list of backend files")

# The core as the Mac compiles it: every source of the core's layer libraries that is in the
# tree, and the executable's own two.
set(ambrel_check_core_sources)
foreach(library IN LISTS AMBREL_CORE_LIBRARIES)
  get_target_property(sources ${library} SOURCES)
  foreach(source IN LISTS sources)
    if(NOT IS_ABSOLUTE "${source}")
      string(REGEX REPLACE "_linux\\.cpp$" "_macos.cpp" source "${source}")
      list(APPEND ambrel_check_core_sources "${source}")
    endif()
  endforeach()
endforeach()
list(APPEND ambrel_check_core_sources app/main.cpp app/build_settings.cpp)
# Parsed for a macOS target at the deployment target, with libc++'s availability marks on as Apple
# ships it (libcxx-availability/): a standard-library call newer than the deployment target, such
# as std::to_chars for a double before macOS 13.4, fails here as it fails the Mac build. The
# target and C library flags are the backend's, without Objective-C.
set(ambrel_check_darwin ${ambrel_check_objcxx})
list(REMOVE_ITEM ambrel_check_darwin -x objective-c++ -fobjc-arc -fblocks -Wundeclared-selector
     -Wunguarded-availability-new -Wpedantic -Werror -I "${PROJECT_SOURCE_DIR}/platform/macos/check")
set(ambrel_check_cxx ${ambrel_check_darwin}
    -isystem "${PROJECT_SOURCE_DIR}/platform/macos/check/libcxx-availability"
    -x c++ -Wall -Wextra
    -include "${PROJECT_SOURCE_DIR}/platform/macos/check/mac-interfaces.h"
    "-DAMBREL_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\""
    "-DAMBREL_OS_NAME=\"macos\""
    "-DAMBREL_PRODUCTION_URL_TEXT=\"https://app.ambrel.example/\""
    "-DAMBREL_DEVELOPMENT_URL_TEXT=\"http://localhost:4001/\""
    "-DAMBREL_VERSION_TEXT=\"${PROJECT_VERSION}\""
    -DAMBREL_DEVELOPMENT_BUILD=0
    -DAMBREL_SMOKE_VARIANT=0)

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
add_test(NAME "macos-check:fixture: a standard-library call newer than the deployment target"
         COMMAND "${ambrel_check_script}" "${AMBREL_MACOS_CHECK_COMPILER}" ${ambrel_check_common}
                 ${ambrel_check_cxx} "${ambrel_fixtures}/libcxx-newer-than-target.cpp")
set_tests_properties("macos-check:fixture: a standard-library call newer than the deployment target" PROPERTIES
  PASS_REGULAR_EXPRESSION "libcxx-newer-than-target.cpp:[0-9]+:[0-9]+: error: 'to_chars' is unavailable: introduced in macOS 13.4")

get_property(ambrel_all_tests DIRECTORY PROPERTY TESTS)
list(FILTER ambrel_all_tests INCLUDE REGEX "^macos-check:")
set_tests_properties(${ambrel_all_tests} PROPERTIES LABELS macos-check TIMEOUT 300)
