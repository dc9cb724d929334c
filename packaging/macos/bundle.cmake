# Ambrel.app: bundle layout, signature and disk image of ambrel-desktop.
# Read from platform/macos/macos.cmake once the executable exists.

set(AMBREL_CODESIGN_IDENTITY "-" CACHE STRING
    "Identity that signs Ambrel.app: \"-\" signs ad hoc, an empty value leaves the linker's signature")

set(ambrel_macos_dir "${PROJECT_SOURCE_DIR}/packaging/macos")
set(ambrel_icon "${PROJECT_SOURCE_DIR}/resources/icons/icon.icns")

include("${ambrel_macos_dir}/info_plist.cmake")
# Only a build that loads a server on this machine carries the local-networking exception.
if(AMBREL_SMOKE_VARIANT OR AMBREL_DEVELOPMENT_BUILD)
  set(ambrel_info_plist "${CMAKE_BINARY_DIR}/Info-loopback.plist")
else()
  set(ambrel_info_plist "${CMAKE_BINARY_DIR}/Info.plist")
endif()

target_sources(ambrel-desktop PRIVATE "${ambrel_icon}")
set_source_files_properties("${ambrel_icon}" PROPERTIES MACOSX_PACKAGE_LOCATION Resources)
set_target_properties(ambrel-desktop PROPERTIES
  MACOSX_BUNDLE TRUE
  OUTPUT_NAME Ambrel
  MACOSX_BUNDLE_INFO_PLIST "${ambrel_info_plist}")

if(AMBREL_CODESIGN_IDENTITY)
  set(ambrel_timestamp "")
  # A Developer ID signature needs a secure timestamp to be notarised; an ad-hoc one cannot have one.
  if(NOT AMBREL_CODESIGN_IDENTITY STREQUAL "-")
    set(ambrel_timestamp --timestamp)
  endif()
  add_custom_command(TARGET ambrel-desktop POST_BUILD
    COMMAND codesign --force --options runtime ${ambrel_timestamp}
            --entitlements "${ambrel_macos_dir}/Ambrel.entitlements"
            --sign "${AMBREL_CODESIGN_IDENTITY}" "$<TARGET_BUNDLE_DIR:ambrel-desktop>"
    COMMENT "Signing Ambrel.app"
    VERBATIM)
endif()

# cmake --build <dir> --target ambrel-dmg: the app beside a link to /Applications, compressed
# (pack-dmg.sh, which the release workflow runs on the notarized app too).
set(ambrel_dmg "${CMAKE_BINARY_DIR}/Ambrel-${PROJECT_VERSION}.dmg")
add_custom_target(ambrel-dmg
  COMMAND "${ambrel_macos_dir}/pack-dmg.sh" "$<TARGET_BUNDLE_DIR:ambrel-desktop>" "${ambrel_dmg}"
  COMMENT "Packing ${ambrel_dmg}"
  VERBATIM)
add_dependencies(ambrel-dmg ambrel-desktop)
