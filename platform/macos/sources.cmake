# The macOS backend's files: the one list that the Mac build compiles (macos.cmake) and that the
# compile check parses on Linux (tests/macos_check.cmake), which also fails when a .mm file in
# platform/macos is missing from it.
set(AMBREL_MACOS_SOURCES
  platform/macos/runtime.mm
  platform/macos/window.mm
  platform/macos/webview.mm
  platform/macos/scheme_handler.mm
  platform/macos/policies.mm
  platform/macos/input.mm
  platform/macos/menu.mm
)
