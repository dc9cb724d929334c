# The macOS backend (AppKit + WebKit, Objective-C++ with ARC) and the Ambrel.app bundle.
# Included by the top-level CMakeLists.txt when AMBREL_PLATFORM is macos.

enable_language(OBJCXX)

# Without a deployment target the build runs only on the building Mac's macOS and newer; below
# 12 the media-capture prompt is missing.
if(NOT CMAKE_OSX_DEPLOYMENT_TARGET OR CMAKE_OSX_DEPLOYMENT_TARGET VERSION_LESS 12.0)
  message(FATAL_ERROR "CMAKE_OSX_DEPLOYMENT_TARGET must be 12.0 or later, not '${CMAKE_OSX_DEPLOYMENT_TARGET}' "
                      "(the macos preset sets 12.0)")
endif()

add_library(ambrel_platform_macos STATIC
  platform/macos/runtime.mm
  platform/macos/window.mm
  platform/macos/webview.mm
  platform/macos/scheme_handler.mm
  platform/macos/policies.mm
  platform/macos/input.mm
  platform/macos/menu.mm
)
target_compile_options(ambrel_platform_macos PRIVATE
  $<$<COMPILE_LANGUAGE:OBJCXX>:-fobjc-arc>
  # Several calls are newer than the deployment target; each must sit behind @available.
  -Werror=unguarded-availability-new)
target_link_libraries(ambrel_platform_macos PUBLIC ambrel_platform "-framework AppKit" "-framework WebKit")
add_library(ambrel_backend ALIAS ambrel_platform_macos)

# The executable is defined after this file is read; the bundle settings apply once it exists.
cmake_language(DEFER CALL include "${CMAKE_CURRENT_LIST_DIR}/../../packaging/macos/bundle.cmake")
