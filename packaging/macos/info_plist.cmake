# Writes ${CMAKE_BINARY_DIR}/Info.plist, the Info.plist of Ambrel.app. Read by bundle.cmake on a
# Mac, and by the tests everywhere, which parse what it writes.

# The oldest macOS the app runs on: the deployment target of a Mac build (the macos preset), and
# so LSMinimumSystemVersion. WebKit's media-capture prompt needs macOS 12.
set(AMBREL_MACOS_MINIMUM_SUPPORTED 12.0)
if(CMAKE_OSX_DEPLOYMENT_TARGET)
  set(AMBREL_MACOS_MINIMUM "${CMAKE_OSX_DEPLOYMENT_TARGET}")
else()
  set(AMBREL_MACOS_MINIMUM "${AMBREL_MACOS_MINIMUM_SUPPORTED}")
endif()

# CFBundleVersion differs from build to build, so macOS tells one build from the next (Launch
# Services, the notary's records, crash reports). The version users see is CFBundleShortVersionString.
set(AMBREL_BUILD_NUMBER "" CACHE STRING
    "CFBundleVersion of Ambrel.app, one to three numbers joined by dots; empty: the UTC time of configuration")
if(AMBREL_BUILD_NUMBER)
  set(AMBREL_BUNDLE_BUILD "${AMBREL_BUILD_NUMBER}")
else()
  string(TIMESTAMP AMBREL_BUNDLE_BUILD "%Y%m%d.%H%M%S" UTC)
endif()
if(NOT AMBREL_BUNDLE_BUILD MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "AMBREL_BUILD_NUMBER must be one to three numbers joined by dots, not '${AMBREL_BUNDLE_BUILD}'")
endif()
set(AMBREL_BUNDLE_VERSION "${PROJECT_VERSION}")

# Two forms. Info.plist, the release bundle's, makes no App Transport Security exception: the app
# loads its https address. Info-loopback.plist, for the builds whose address is a server on this
# machine (the smoke variant, a development build), allows local networking: Apple documents that
# since macOS 14 ATS no longer allows connections to IP addresses by default, and
# NSAllowsLocalNetworking is the key that lets them (and unqualified names such as localhost) load.
set(AMBREL_TRANSPORT_SECURITY "")
configure_file("${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in" "${CMAKE_BINARY_DIR}/Info.plist" @ONLY)
set(AMBREL_TRANSPORT_SECURITY "\t<key>NSAppTransportSecurity</key>\n\t<dict>\n\t\t<key>NSAllowsLocalNetworking</key>\n\t\t<true/>\n\t</dict>\n")
configure_file("${PROJECT_SOURCE_DIR}/packaging/macos/Info.plist.in" "${CMAKE_BINARY_DIR}/Info-loopback.plist" @ONLY)
