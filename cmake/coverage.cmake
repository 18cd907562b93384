# Line and branch coverage of the library (the layer libraries of cli/, api/,
# system/, format/, rotate/ and sample/), reached by the whole test suite:
#
#   cmake --workflow --preset coverage
#
# The library is compiled with gcc's --coverage; everything that links it
# (the command, the test binary, the fuzz replay runners) then writes the
# counters on exit, and the `coverage` build preset's second step, the
# coverage_report target, prints gcovr's tables. A measurement, not a gate.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "VEERIX_COVERAGE needs g++ (gcov's counters)")
endif()
find_program(VEERIX_GCOVR gcovr)
if(NOT VEERIX_GCOVR)
  message(FATAL_ERROR "VEERIX_COVERAGE needs gcovr (Debian: gcovr)")
endif()

foreach(layer IN ITEMS veerix_system veerix_format veerix_sample veerix_rotate veerix_api veerix_cli)
  target_compile_options(${layer} PRIVATE --coverage -fprofile-update=atomic)
endforeach()
target_link_options(veerix_options INTERFACE --coverage)
# The tests know, for the runs they make as another user (see test_support.cpp).
target_compile_definitions(veerix_options INTERFACE VEERIX_COVERAGE_BUILD)

# The test preset sends libgcov's complaints to gcov-errors.log instead of
# standard error, which the tests compare. Runs under a file size limit (the
# failed-save tests) cannot write their counters whole: the part of a
# counter file past the limit keeps the earlier runs' figures, so a few
# counts that gcov derives from others come out negative. gcovr is told to
# skip those lines rather than stop; whether a line ran at all is still
# right, only the limited runs' own counts past the limit are lost.
set(VEERIX_GCOV_ERRORS ${CMAKE_BINARY_DIR}/gcov-errors.log)

# Counters add up over runs: every build starts them afresh, so that a report
# counts one run of the suite against the objects it was built from.
add_custom_target(coverage_reset ALL
  COMMAND ${CMAKE_COMMAND} -DDIRECTORY=${CMAKE_BINARY_DIR} -DERRORS=${VEERIX_GCOV_ERRORS}
    -P ${CMAKE_CURRENT_LIST_DIR}/coverage_reset.cmake
  COMMENT "Removing old coverage counters"
  VERBATIM)

# Branches that only an exception or the compiler's own bookkeeping can take
# are left out: the library reports failures by status, not by throwing.
set(VEERIX_GCOVR_COMMON
  --root ${CMAKE_SOURCE_DIR}
  --object-directory ${CMAKE_BINARY_DIR}
  --filter "${CMAKE_SOURCE_DIR}/(cli|api|image|rotate|sample)/"
  --exclude-throw-branches
  --exclude-unreachable-branches
  --gcov-ignore-parse-errors)
add_custom_target(coverage_report
  COMMAND ${CMAKE_COMMAND} -E echo "== Line coverage of the library (Missing: lines no test reaches)"
  COMMAND ${VEERIX_GCOVR} ${VEERIX_GCOVR_COMMON} --txt
  COMMAND ${CMAKE_COMMAND} -E echo "== Branch coverage of the library"
  COMMAND ${VEERIX_GCOVR} ${VEERIX_GCOVR_COMMON} --txt --branches --print-summary
  COMMAND ${CMAKE_COMMAND} -DERRORS=${VEERIX_GCOV_ERRORS} -P ${CMAKE_CURRENT_LIST_DIR}/coverage_reset.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  VERBATIM)
