# The man page, the licence and changelog, the bash completion, the Debian
# package and the tests that keep them clean. Included from the top-level
# CMakeLists.txt after the program's own install rule, so GNUInstallDirs is
# already loaded.

set(VEERIX_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/man/Veerix.1)
set(VEERIX_PACKAGING_DIR ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

# Debian wants the man page and the changelog compressed with `gzip -9n`: the
# best compression, and neither name nor time stamp in the header, so that
# the same text always gives the same bytes. They are compressed when CMake
# configures, and again whenever their text changes, so that a build of the
# command alone can already be installed.
find_program(VEERIX_GZIP gzip REQUIRED)
function(veerix_gzip source output)
  execute_process(COMMAND ${VEERIX_GZIP} -9n -c ${source}
    OUTPUT_FILE ${output} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${source}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()
set(VEERIX_COMPRESSED_DIR ${CMAKE_CURRENT_BINARY_DIR}/compressed)
file(MAKE_DIRECTORY ${VEERIX_COMPRESSED_DIR})
veerix_gzip(${VEERIX_MAN_PAGE} ${VEERIX_COMPRESSED_DIR}/Veerix.1.gz)
veerix_gzip(${VEERIX_PACKAGING_DIR}/changelog ${VEERIX_COMPRESSED_DIR}/changelog.gz)

install(FILES ${VEERIX_COMPRESSED_DIR}/Veerix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The package's documents live under its own name, which is lower case, so
# not in CMAKE_INSTALL_DOCDIR (share/doc/Veerix, after the project's name).
install(FILES ${VEERIX_PACKAGING_DIR}/copyright ${VEERIX_COMPRESSED_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/veerix)
# bash-completion loads completions/NAME the first time NAME is completed.
install(FILES ${VEERIX_PACKAGING_DIR}/bash-completion/Veerix
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
# Lintian reads the package's own overrides from here. Only the package needs
# them: they are left out of a plain `cmake --install`, and CPack, which
# installs component by component, takes them.
install(FILES ${VEERIX_PACKAGING_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME veerix
  COMPONENT command EXCLUDE_FROM_ALL)
# The shared library's package is named for its major version, as its
# SONAME is: libveerix.so.2 is in libveerix2.
set(VEERIX_LIBRARY_PACKAGE libveerix${PROJECT_VERSION_MAJOR})
# Every Debian package carries its own copyright and changelog.
install(FILES ${VEERIX_PACKAGING_DIR}/copyright ${VEERIX_COMPRESSED_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEERIX_LIBRARY_PACKAGE} COMPONENT library EXCLUDE_FROM_ALL)
install(FILES ${VEERIX_PACKAGING_DIR}/copyright ${VEERIX_COMPRESSED_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libveerix-dev COMPONENT development EXCLUDE_FROM_ALL)
install(FILES ${VEERIX_PACKAGING_DIR}/copyright ${VEERIX_COMPRESSED_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/python3-veerix COMPONENT python EXCLUDE_FROM_ALL)
# A stripped install (CPack strips) also drops the sections that plain strip
# keeps: .comment holds only the compiler's version.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Veerix\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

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
# One package a component:
#   veerix         (command)      the command, its man page and completion;
#   libveerix2     (library)      the shared library, libveerix.so.2 and
#                                 its SONAME link, with shlibs, a symbols
#                                 file and the ldconfig trigger;
#   libveerix-dev  (development)  the headers, the static library, the link
#                                 libveerix.so, the CMake package and the
#                                 pkg-config files.
#   python3-veerix (python)       the Python module (python/CMakeLists.txt),
#                                 pure Python over libveerix2.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL command library development python)
set(CPACK_DEBIAN_COMMAND_PACKAGE_NAME veerix)
set(CPACK_DEBIAN_COMMAND_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${VEERIX_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# CPack's shlibs file (libveerix 2 libveerix2 (>= 2.0.0)): within a major
# version a newer library serves every program built against an older one.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The symbols file, made from packaging/libveerix.symbols, tells
# dpkg-shlibdeps the version each function needs; the trigger has dpkg run
# ldconfig once the package's files are in place or gone.
set(VEERIX_DEBIAN_CONTROL_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian/${VEERIX_LIBRARY_PACKAGE})
set(veerix_symbols_lines "libveerix.so.${PROJECT_VERSION_MAJOR} ${VEERIX_LIBRARY_PACKAGE} #MINVER#\n")
string(APPEND veerix_symbols_lines "* Build-Depends-Package: libveerix-dev\n")
# The version node is a symbol of its own, as dpkg-gensymbols lists it.
string(APPEND veerix_symbols_lines " ${VEERIX_ABI_VERSION_NODE}@${VEERIX_ABI_VERSION_NODE} ${PROJECT_VERSION_MAJOR}.0.0\n")
foreach(function since IN ZIP_LISTS VEERIX_C_FUNCTIONS VEERIX_C_FUNCTION_SINCE)
  string(APPEND veerix_symbols_lines " ${function}@${VEERIX_ABI_VERSION_NODE} ${since}\n")
endforeach()
file(WRITE ${VEERIX_DEBIAN_CONTROL_DIR}/symbols "${veerix_symbols_lines}")
file(CONFIGURE OUTPUT ${VEERIX_DEBIAN_CONTROL_DIR}/triggers CONTENT "activate-noawait ldconfig\n")
# CPack (3.25) also writes a postinst and a postrm that call ldconfig
# themselves, for any package with a library under /usr/lib, unless its
# control files include scripts of those names; lintian rightly warns
# (maintscript-calls-ldconfig), as the trigger does that work. Naming
# scripts that do not exist keeps CPack's out, and CPack says that it
# cannot add them; .ci/steps/install.sh checks that the package has no
# maintainer script.
set(veerix_no_scripts ${VEERIX_DEBIAN_CONTROL_DIR}/ldconfig-scripts-left-out)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${VEERIX_DEBIAN_CONTROL_DIR}/symbols ${VEERIX_DEBIAN_CONTROL_DIR}/triggers
  ${veerix_no_scripts}/postinst ${veerix_no_scripts}/postrm)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION [[
The shared library of Veerix, which turns a 24-bit uncompressed BMP
picture about its centre by any angle, counter-clockwise, onto a canvas
just large enough for the rotated picture; the same input gives the same
bytes on every machine, and within a major version a newer library gives
the same bytes for the same call. It holds the C API, for programs in C
and in any language with a C foreign-function interface.]])

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libveerix-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
# Its libveerix.so link points into the library's package of this very
# version.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${VEERIX_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
# CPack gives every package the one summary line above; the body says which
# of them this is.
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [[
The development files of Veerix, which turns a 24-bit uncompressed BMP
picture about its centre by any angle, counter-clockwise, onto a canvas
just large enough for the rotated picture; the same input gives the same
bytes on every machine. This package holds the C and C++ headers, the
link to the shared library for C programs, and the static library, with
the C++ API, for programs that rotate BMP files or pixel rows in memory,
with a CMake package and pkg-config files.]])
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-veerix)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
# ctypes loads the library by its SONAME, which only this version's package
# is known to serve with these calls.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, python3-numpy, ${VEERIX_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [[
The Python module of Veerix, which turns a 24-bit uncompressed BMP
picture about its centre by any angle, counter-clockwise, onto a canvas
just large enough for the rotated picture; the same input gives the same
bytes on every machine. import veerix turns NumPy arrays of red, green,
blue (or blue, green, red) pixels in memory, and BMP files, through the
shared library.]])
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
