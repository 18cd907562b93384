# The installed library, made of the objects of the library's layers (system,
# format, sample, rotate, api), neither the command nor the reference:
#
#   libveerix.so.MAJOR (libveerix-MAJOR.dll with its import library
#     libveerix.dll.a on Windows): the C API of veerix/veerix.h, for C and
#     for any language with a C foreign-function interface. It exports the
#     functions of packaging/libveerix.symbols and nothing else.
#   libveerix.a: the C++ API of veerix/veerix.hpp, and the C API, linked
#     into the program.
#
#   find_package(Veerix 2 REQUIRED)
#   target_link_libraries(app PRIVATE Veerix::veerix)          # C++ or C, static
#   target_link_libraries(app PRIVATE Veerix::veerix_shared)   # C, shared
#
#   cc app.c $(pkg-config --cflags --libs veerix)              # C, shared
#   c++ app.cpp $(pkg-config --cflags --libs veerix-static)    # C++ or C, static
#
# The bytes are part of the ABI: within a major version, a newer library
# gives the same bytes for the same call, which the golden files and the
# cross-build table hold it to. The C++ API stays in the static library: its
# std::function and std records would tie a shared library to one compiler's
# and one standard library's layout, while the C API's plain records and
# functions keep to the platform's C ABI. Included from the top-level
# CMakeLists.txt after GNUInstallDirs.
set(veerix_library_objects
  $<TARGET_OBJECTS:veerix_system>
  $<TARGET_OBJECTS:veerix_format>
  $<TARGET_OBJECTS:veerix_sample>
  $<TARGET_OBJECTS:veerix_rotate>
  $<TARGET_OBJECTS:veerix_api>
)
add_library(veerix STATIC ${veerix_library_objects})
set_target_properties(veerix PROPERTIES LINKER_LANGUAGE CXX)
target_include_directories(veerix INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${VEERIX_GENERATED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(veerix INTERFACE Threads::Threads)
if(WIN32)
  # The temporary file's name comes from BCryptGenRandom.
  target_link_libraries(veerix INTERFACE bcrypt)
endif()
if(MINGW)
  # MinGW's stack canaries and checked buffer functions live in libssp; its
  # static archive, so that the program needs no libssp DLL beside it.
  target_link_libraries(veerix INTERFACE -l:libssp.a)
endif()

# The exported functions: one a line, a version after a name that came
# later than MAJOR.0.0.
set(VEERIX_SYMBOL_LIST ${CMAKE_CURRENT_SOURCE_DIR}/packaging/libveerix.symbols)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEERIX_SYMBOL_LIST})
file(STRINGS ${VEERIX_SYMBOL_LIST} veerix_symbol_lines REGEX "^[^#]")
set(VEERIX_C_FUNCTIONS "")
set(VEERIX_C_FUNCTION_SINCE "")
foreach(line IN LISTS veerix_symbol_lines)
  if(NOT line MATCHES "^(veerix_[A-Za-z0-9_]+)( +(([0-9]+)\\.[0-9]+\\.[0-9]+))?$")
    message(FATAL_ERROR "${VEERIX_SYMBOL_LIST}: \"${line}\" is neither a veerix_ name nor one followed by a version")
  endif()
  set(since ${PROJECT_VERSION_MAJOR}.0.0)
  if(CMAKE_MATCH_3)
    # A version of another major version belongs to another ABI.
    if(NOT CMAKE_MATCH_4 EQUAL PROJECT_VERSION_MAJOR)
      message(FATAL_ERROR "${VEERIX_SYMBOL_LIST}: ${CMAKE_MATCH_1} is dated ${CMAKE_MATCH_3}, not a version ${PROJECT_VERSION_MAJOR}.x")
    endif()
    set(since ${CMAKE_MATCH_3})
  endif()
  list(APPEND VEERIX_C_FUNCTIONS ${CMAKE_MATCH_1})
  list(APPEND VEERIX_C_FUNCTION_SINCE ${since})
endforeach()

# The shared library. Its code is hidden but for the C API (the top-level
# CMakeLists.txt); on ELF systems its version script binds the C functions
# to the major version and keeps everything else local, the parts of the
# C++ runtime that are linked in among them: libstdc++ is a dependency like
# libc, and no C++ symbol is exported. On Windows a module-definition file
# made from the list names the DLL's exports, and the C++ runtime is linked
# in, as for Veerix.exe, so that the DLL needs nothing beside it.
add_library(veerix_shared SHARED ${veerix_library_objects})
set_target_properties(veerix_shared PROPERTIES
  OUTPUT_NAME veerix
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINKER_LANGUAGE CXX)
target_include_directories(veerix_shared INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The build's link options (hardening, sanitizers, coverage, MinGW's -static).
target_link_libraries(veerix_shared PRIVATE veerix_options Threads::Threads)
if(WIN32)
  set_target_properties(veerix_shared PROPERTIES RUNTIME_OUTPUT_NAME veerix-${PROJECT_VERSION_MAJOR})
  list(TRANSFORM VEERIX_C_FUNCTIONS PREPEND "    " OUTPUT_VARIABLE veerix_def_lines)
  list(JOIN veerix_def_lines "\n" veerix_def_lines)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/libveerix.def CONTENT "EXPORTS\n${veerix_def_lines}\n")
  target_sources(veerix_shared PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/libveerix.def)
  target_link_libraries(veerix_shared PRIVATE bcrypt)
else()
  set(VEERIX_ABI_VERSION_NODE VEERIX_${PROJECT_VERSION_MAJOR})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/libveerix.map
    CONTENT "${VEERIX_ABI_VERSION_NODE} {\n  global: veerix_*;\n  local: *;\n};\n")
  target_link_options(veerix_shared PRIVATE
    LINKER:--version-script=${CMAKE_CURRENT_BINARY_DIR}/libveerix.map LINKER:--as-needed)
  set_property(TARGET veerix_shared APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/libveerix.map)
  # Every symbol the library needs is found at its link, so that a missing
  # dependency fails here rather than in a program that loads it. Clang's
  # sanitizer runtimes are linked into programs only, so their builds leave
  # those symbols open.
  if(NOT VEERIX_SANITIZE AND NOT VEERIX_SANITIZE_THREAD)
    target_link_options(veerix_shared PRIVATE LINKER:--no-undefined)
  endif()
  # Debian's hardening, as for the command.
  target_link_options(veerix_shared PRIVATE $<$<CONFIG:Release>:LINKER:-z,relro,-z,now>)
endif()

# Where the compiler has a multiarch directory (Debian and its kin), the
# library, its CMake package and veerix.pc go there, so that a cross build
# finds the one for its own architecture; find_package searches it too. On
# Windows the DLL goes beside Veerix.exe, at the top of the ZIP.
set(VEERIX_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND VEERIX_LIBDIR STREQUAL "lib")
  set(VEERIX_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
if(WIN32)
  set(VEERIX_DLLDIR .)
else()
  set(VEERIX_DLLDIR ${CMAKE_INSTALL_BINDIR})
endif()
set(VEERIX_CMAKE_DIR ${VEERIX_LIBDIR}/cmake/Veerix)
# The shared library itself, with its SONAME link, is the component
# "library"; the link a linker looks for (libveerix.so), like the import
# library, belongs with the headers in "development". A shared library is
# not a program: it is installed without the execute bits.
install(TARGETS veerix veerix_shared EXPORT VeerixTargets
  ARCHIVE DESTINATION ${VEERIX_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${VEERIX_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  RUNTIME DESTINATION ${VEERIX_DLLDIR} COMPONENT library)
# A stripped install (CPack strips) drops the compiler's version from each
# object too, as it does from the command.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VEERIX_LIBDIR}/libveerix.a\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT development)
if(NOT WIN32)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VEERIX_LIBDIR}/libveerix.so.${PROJECT_VERSION}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()" COMPONENT library)
endif()
install(FILES include/veerix/veerix.hpp include/veerix/veerix.h include/veerix/types.hpp
  ${VEERIX_GENERATED_INCLUDE_DIR}/veerix/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/veerix COMPONENT development)
install(EXPORT VeerixTargets NAMESPACE Veerix:: DESTINATION ${VEERIX_CMAKE_DIR} COMPONENT development)

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/VeerixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VeerixConfig.cmake INSTALL_DESTINATION ${VEERIX_CMAKE_DIR})
# Within a major version the calls stay and give the same bytes; the next
# major version may change them.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeerixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeerixConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VeerixConfigVersion.cmake
  DESTINATION ${VEERIX_CMAKE_DIR} COMPONENT development)

# Two pkg-config files: veerix, the shared library for C (`pkg-config
# --static` adds what a fully static program needs), and veerix-static,
# the static library by its path, with the C++ API, for a program that
# links its other libraries dynamically. Their paths are relative to the
# file itself, so the installed tree may be moved.
file(RELATIVE_PATH VEERIX_PC_TO_PREFIX /${VEERIX_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VEERIX_PC_TO_PREFIX "${VEERIX_PC_TO_PREFIX}")
set(VEERIX_PC_STATIC_LIBS "-lstdc++ -lm -pthread")
if(WIN32)
  string(APPEND VEERIX_PC_STATIC_LIBS " -lbcrypt")
endif()
if(MINGW)
  string(APPEND VEERIX_PC_STATIC_LIBS " -l:libssp.a")
endif()
foreach(pc IN ITEMS veerix veerix-static)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/${pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${pc}.pc
    DESTINATION ${VEERIX_LIBDIR}/pkgconfig COMPONENT development)
endforeach()
