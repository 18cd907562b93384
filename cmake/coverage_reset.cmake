# cmake [-DDIRECTORY=BUILD_DIR] -DERRORS=LOG -P coverage_reset.cmake
# With DIRECTORY: removes the coverage counters (*.gcda) of earlier runs and
# libgcov's log of them. Without: says how many runs the log names as not
# counted.
if(DEFINED DIRECTORY)
  file(GLOB_RECURSE counters "${DIRECTORY}/*.gcda")
  if(counters)
    file(REMOVE ${counters})
  endif()
  file(REMOVE "${ERRORS}")
elseif(EXISTS "${ERRORS}")
  file(STRINGS "${ERRORS}" lines REGEX "Error writing")
  list(LENGTH lines count)
  message("Note: ${count} counter files could not be written, by runs under a file size limit;"
    " those runs are not counted (${ERRORS}).")
endif()
