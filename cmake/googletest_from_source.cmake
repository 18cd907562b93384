# GoogleTest built for the target from Debian's sources (package googletest,
# /usr/src/googletest), for builds whose target has no libgtest of its own:
# the machine's libgtest.a is for the machine, not for a cross target. Gives
# the same GTest::gtest and GTest::gtest_main that find_package(GTest) does.
set(VEERIX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for a cross target")
if(NOT EXISTS ${VEERIX_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${VEERIX_GOOGLETEST_SOURCE} (Debian: apt-get install googletest)")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VEERIX_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its own CMakeLists.txt names them so from version 1.11 on.
foreach(library IN ITEMS gtest gtest_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
# Its sources are not ours to fix: GCC 12 reports a false -Wrestrict in
# gtest.cc (a string concatenation inlined past what it can prove).
target_compile_options(gtest PRIVATE -Wno-restrict)
