# Windows x86-64, cross-built with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix,
# the variant whose std::thread sits on winpthreads) and run under Wine.
#
#   cmake --preset windows   (or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake)
#
# Tests and other commands that start a built .exe go through
# CMAKE_CROSSCOMPILING_EMULATOR, never through a binfmt handler. Wine keeps
# its prefix (its registry and C: drive) inside the build tree, so that
# nothing outside it is touched; WINEDEBUG=-all keeps Wine's own messages off
# standard error, which the tests read.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
find_program(CMAKE_OBJDUMP x86_64-w64-mingw32-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian puts the 64-bit loader under /usr/lib/wine; plain `wine` works too
# but warns on standard error when the 32-bit half is not installed.
find_program(VEERIX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT VEERIX_WINE)
  message(FATAL_ERROR "Wine is needed to run the Windows build's tests (Debian: wine, wine64)")
endif()
if(NOT VEERIX_WINEPREFIX)
  set(VEERIX_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
endif()
set(VEERIX_WINEPREFIX "${VEERIX_WINEPREFIX}" CACHE PATH "Wine's prefix for the tests, inside the build tree")
# Wine now and then fails to start a program; wine-emulator.sh starts it once
# more and notes that in this file.
set(VEERIX_WINE_LOG "${CMAKE_BINARY_DIR}/wine-retries.log" CACHE FILEPATH "Where the Windows build notes the starts that Wine failed")
find_program(VEERIX_BASH bash REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env WINEPREFIX=${VEERIX_WINEPREFIX} WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
  ${VEERIX_BASH} ${CMAKE_CURRENT_LIST_DIR}/wine-emulator.sh ${VEERIX_WINE_LOG} ${VEERIX_WINE})
