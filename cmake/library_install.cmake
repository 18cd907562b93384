# The installed library: libveerix.a, which holds the objects of the
# library's layers (system, format, sample, rotate, api) and neither the command nor
# the reference; the public headers; a CMake package and veerix.pc.
#
#   find_package(Veerix 2 REQUIRED)
#   target_link_libraries(app PRIVATE Veerix::veerix)
#
#   cc app.c $(pkg-config --cflags --libs veerix)
#
# Static only: the API is new and its C++ half passes std::function and
# records by value, so a shared library's ABI would be a promise made too
# early; a program linked statically also gets the same bytes whatever is
# installed later. Included from the top-level CMakeLists.txt after
# GNUInstallDirs.
add_library(veerix STATIC
  $<TARGET_OBJECTS:veerix_system>
  $<TARGET_OBJECTS:veerix_format>
  $<TARGET_OBJECTS:veerix_sample>
  $<TARGET_OBJECTS:veerix_rotate>
  $<TARGET_OBJECTS:veerix_api>
)
set_target_properties(veerix PROPERTIES LINKER_LANGUAGE CXX)
target_include_directories(veerix INTERFACE
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${VEERIX_GENERATED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(veerix INTERFACE Threads::Threads)

# Where the compiler has a multiarch directory (Debian and its kin), the
# library, its CMake package and veerix.pc go there, so that a cross build
# finds the one for its own architecture; find_package searches it too.
set(VEERIX_LIBDIR ${CMAKE_INSTALL_LIBDIR})
if(CMAKE_LIBRARY_ARCHITECTURE AND VEERIX_LIBDIR STREQUAL "lib")
  set(VEERIX_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(VEERIX_CMAKE_DIR ${VEERIX_LIBDIR}/cmake/Veerix)
install(TARGETS veerix EXPORT VeerixTargets
  ARCHIVE DESTINATION ${VEERIX_LIBDIR} COMPONENT development)
# A stripped install (CPack strips) drops the compiler's version from each
# object too, as it does from the command.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VEERIX_LIBDIR}/libveerix.a\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT development)
install(FILES include/veerix/veerix.hpp include/veerix/veerix.h include/veerix/types.hpp
  ${VEERIX_GENERATED_INCLUDE_DIR}/veerix/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/veerix COMPONENT development)
install(EXPORT VeerixTargets NAMESPACE Veerix:: DESTINATION ${VEERIX_CMAKE_DIR} COMPONENT development)

include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/VeerixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VeerixConfig.cmake INSTALL_DESTINATION ${VEERIX_CMAKE_DIR})
# Within a major version the calls stay; 2.0 may change them.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VeerixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VeerixConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/VeerixConfigVersion.cmake
  DESTINATION ${VEERIX_CMAKE_DIR} COMPONENT development)

# The paths in veerix.pc are relative to the file itself, so the installed
# tree may be moved.
file(RELATIVE_PATH VEERIX_PC_TO_PREFIX /${VEERIX_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VEERIX_PC_TO_PREFIX "${VEERIX_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/veerix.pc.in ${CMAKE_CURRENT_BINARY_DIR}/veerix.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/veerix.pc
  DESTINATION ${VEERIX_LIBDIR}/pkgconfig COMPONENT development)
