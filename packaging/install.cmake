# The man page, the Debian package and the test that keeps the page clean.
# Included from the top-level CMakeLists.txt after the program's own install
# rule, so GNUInstallDirs is already loaded.

set(VEERIX_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/Veerix.1)
install(FILES ${VEERIX_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB --config build/release/CPackConfig.cmake
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veerix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Veerix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "rotate 24-bit BMP pictures by any angle")
# Lines of at most 80 columns, as the package tools show them.
set(CPACK_PACKAGE_DESCRIPTION [[
Veerix turns a 24-bit uncompressed BMP picture about its centre by any
angle, counter-clockwise, onto a canvas just large enough for the rotated
picture. It offers four anti-aliasing modes: none, bilinear, bilinear with
a blend colour standing in for the background colour, and bilinear except
next to the background colour. The same input gives the same bytes on
every machine.]])
set(CPACK_PACKAGE_CONTACT "Veerix developers <veerix@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
find_program(VEERIX_DPKG dpkg)
if(VEERIX_DPKG)
  execute_process(COMMAND ${VEERIX_DPKG} --print-architecture
    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
# dpkg-shlibdeps (from dpkg-dev) works out the libc6 and libstdc++6 versions
# the binary needs; without it the package names them unversioned.
find_program(VEERIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VEERIX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)

if(VEERIX_TESTS)
  # Any warning groff gives while rendering the page fails the test; the
  # warnings are printed so that the log shows what to fix.
  find_program(VEERIX_GROFF groff)
  if(VEERIX_GROFF)
    add_test(NAME man_page_renders_without_warnings
      COMMAND sh -c "warnings=$(\"$0\" -man -ww -z -Tutf8 \"$1\" 2>&1) && [ -z \"$warnings\" ] && exit 0; printf '%s\\n' \"$warnings\"; exit 1"
        ${VEERIX_GROFF} ${VEERIX_MAN_PAGE})
  else()
    add_test(NAME man_page_renders_without_warnings
      COMMAND sh -c "echo 'groff is not installed (Debian: groff-base); the man page is not checked'; exit 77")
    set_tests_properties(man_page_renders_without_warnings PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
