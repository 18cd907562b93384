# cmake -DCOMMAND=... -DARGUMENTS=a|b|c -DOUTPUT=file -DEXPECTED=file [-DEMULATOR=x|y] -P check_picture.cmake
#
# Runs COMMAND with ARGUMENTS (separated by |), which must exit with 0 and
# write OUTPUT, and fails unless OUTPUT has the same bytes as EXPECTED. A
# cross build names its emulator and the emulator's options (separated by |)
# in EMULATOR, which then runs COMMAND.
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
file(REMOVE "${OUTPUT}")
execute_process(COMMAND ${emulator} "${COMMAND}" ${arguments}
  RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${COMMAND} ${ARGUMENTS} exited with ${status}:\n${printed}")
endif()
if(NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "${COMMAND} ${ARGUMENTS} wrote no ${OUTPUT}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUTPUT}" "${EXPECTED}" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${OUTPUT} differs from ${EXPECTED}; if the change is intended, "
                      "rebuild the target example_pictures and commit the pictures")
endif()
