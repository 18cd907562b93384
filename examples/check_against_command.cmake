# cmake -DCOMMAND=Veerix -DPROGRAM=example -DARGUMENTS=angle|in.bmp -DDIR=folder [-DEMULATOR=x|y] -P check_against_command.cmake
#
# Runs the command and the example program on the same angle and input, each
# writing a file of its own in DIR, and fails unless both exit with 0 and the
# two files have the same bytes. A cross build names its emulator and the
# emulator's options (separated by |) in EMULATOR.
string(REPLACE "|" ";" arguments "${ARGUMENTS}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
get_filename_component(name "${PROGRAM}" NAME_WE)
file(MAKE_DIRECTORY "${DIR}")
set(expected "${DIR}/${name}-command.bmp")
set(output "${DIR}/${name}-program.bmp")
file(REMOVE "${expected}" "${output}")
foreach(run IN ITEMS "${COMMAND}|${expected}" "${PROGRAM}|${output}")
  string(REPLACE "|" ";" run "${run}")
  list(GET run 0 program)
  list(GET run 1 file)
  execute_process(COMMAND ${emulator} "${program}" ${arguments} "${file}"
    RESULT_VARIABLE status OUTPUT_VARIABLE printed ERROR_VARIABLE printed)
  if(NOT status EQUAL 0 OR NOT EXISTS "${file}")
    message(FATAL_ERROR "${program} ${ARGUMENTS} ${file} exited with ${status}:\n${printed}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${output}" "${expected}" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} wrote other bytes than the command for ${ARGUMENTS}")
endif()
