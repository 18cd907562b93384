# The Windows package: a ZIP with Veerix.exe, the README and the licence, and
# the library (cmake/library_install.cmake): libveerix-MAJOR.dll beside the
# exe, and in lib/ its import library libveerix.dll.a, the static library
# libveerix.a, the CMake package and the pkg-config files; the headers in
# include/.
#   cpack -G ZIP --config build/windows/CPackConfig.cmake
# Veerix.exe and the DLL link their C++ runtime statically, so they need
# nothing beside them.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Veerix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veerix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rotate 24-bit BMP pictures by any angle")
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_PACKAGE_FILE_NAME "Veerix-${PROJECT_VERSION}-windows-x86_64")
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
