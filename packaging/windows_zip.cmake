# The Windows package: a ZIP with Veerix.exe, the README and the licence,
#   cpack -G ZIP --config build/windows/CPackConfig.cmake
# Veerix.exe links its C++ runtime statically, so it needs nothing beside it.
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
