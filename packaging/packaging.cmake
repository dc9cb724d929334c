# Icons and the Linux package. Included by the top-level CMakeLists.txt after the executable.

# The icon drawing tool; scripts/make-icons runs it over resources/. The files it writes are
# committed, so normal builds never need it.
find_package(ZLIB)
if(ZLIB_FOUND)
  add_executable(make-icons EXCLUDE_FROM_ALL tools/make-icons.cpp tools/icons/picture.cpp tools/icons/png.cpp
                                            tools/icons/containers.cpp)
  target_include_directories(make-icons PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(make-icons PRIVATE ZLIB::ZLIB)
endif()

if(NOT AMBREL_PLATFORM STREQUAL "gtk")
  return()
endif()

include(GNUInstallDirs)

set(AMBREL_APP_ID "com.ambrel.desktop")

install(FILES packaging/linux/${AMBREL_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/linux/${AMBREL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES resources/icons/hicolor/${size}x${size}/apps/${AMBREL_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Debian package: cpack -G DEB in the build directory (scripts/package does the whole thing).
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "ambrel-desktop")
set(CPACK_PACKAGE_VENDOR "Ambrel")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
  "Ventana de escritorio de Ambrel ERP, la aplicación de gestión para empresas: abre la aplicación alojada de Ambrel con su propio icono, su menú y sus atajos de teclado.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ambrel <escritorio@ambrel.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# Depends is read from the linked libraries by dpkg-shlibdeps (package dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Text fields are spell-checked in the desktop's languages: the Spanish and English dictionaries
# (the engine checks through Enchant, whose Hunspell back end reads them).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-es, hunspell-en-us")
execute_process(COMMAND dpkg --print-architecture
                OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE ambrel_dpkg_result)
if(NOT ambrel_dpkg_result EQUAL 0)
  unset(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
endif()
include(CPack)
