# The macOS backend (AppKit + WebKit, Objective-C++ with ARC) and the Ambrel.app bundle.
# Included by the top-level CMakeLists.txt when AMBREL_PLATFORM is macos.

enable_language(OBJCXX)

# Without a deployment target the build runs only on the building Mac's macOS and newer; below
# 12 the media-capture prompt is missing.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS 12.0)
  message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET must be 12.0 or later, not '${CMAKE_OSX_DEPLOYMENT_TARGET}' "
                      "(the macos preset sets 12.0)")
endif()

# App Transport Security governs what WKWebView loads. The release bundle's Info.plist makes no
# exception to it: a plain http address on a named host would load on Linux and be blocked on a
# Mac, leaving the window empty, so such an address is refused here rather than opened up. Plain
# http to this machine is not allowed by default either (Apple: since macOS 14 ATS no longer
# allows connections to IP addresses by default); the builds made to load a server on this
# machine, the smoke variant and a development build, carry NSAllowsLocalNetworking for it
# (packaging/macos/info_plist.cmake), and a release build may not name such an address.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/address_transport.cmake")
set(ambrel_loaded_addresses "${AMBREL_PRODUCTION_URL}")
if(AMBREL_DEVELOPMENT_BUILD)
  list(APPEND ambrel_loaded_addresses "${AMBREL_DEVELOPMENT_URL}")
endif()
foreach(address IN LISTS ambrel_loaded_addresses)
  ambrel_address_transport("${address}" transport)
  if(transport STREQUAL "insecure")
    message(FATAL_ERROR "'${address}' is plain http to a named host: App Transport Security blocks it in a Mac "
                        "build's web view. Use the https address of the hosted application.")
  endif()
  if(transport STREQUAL "loopback" AND NOT AMBREL_SMOKE_VARIANT AND NOT AMBREL_DEVELOPMENT_BUILD)
    message(FATAL_ERROR "'${address}' is plain http to this machine: a release bundle makes no App Transport "
                        "Security exception for it. Use the https address of the hosted application.")
  endif()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/sources.cmake")
add_library(ambrel_platform_macos STATIC ${AMBREL_MACOS_SOURCES})
target_compile_options(ambrel_platform_macos PRIVATE
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>
  # Several calls are newer than the deployment target; each must sit behind @available.
  -Werror=unguarded-availability-new)
target_link_libraries(ambrel_platform_macos PUBLIC ambrel_platform "-framework AppKit" "-framework WebKit")
add_library(ambrel_backend ALIAS ambrel_platform_macos)

# The executable is defined after this file is read; the bundle settings apply once it exists.
cmake_language(DEFER CALL include "${CMAKE_CURRENT_LIST_DIR}/../../packaging/macos/bundle.cmake")
