# Tests written as bash scripts: the bash completion and the README's
# command for many machines. Included from the top-level CMakeLists.txt.

find_program(VEERIX_BASH bash REQUIRED)

add_test(NAME bash_completion_offers_paths_and_options
  COMMAND ${VEERIX_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/tests/completion_test.sh
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/bash-completion/Veerix)

# Skipped (77) where GNU parallel is not installed. The README's command
# starts Veerix itself, as a user types it, so a cross build (whose Veerix
# runs only under an emulator) leaves it out.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_test(NAME readme_many_machines_command
  COMMAND ${VEERIX_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/tests/many_machines_test.sh
    ${CMAKE_CURRENT_SOURCE_DIR}/README.md $<TARGET_FILE:Veerix>)
set_tests_properties(readme_many_machines_command PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

# Skipped (77) where strace is not installed. The portable build counts the
# processors online rather than the mask (sched_getaffinity is Linux's).
if(VEERIX_LINUX_EXTRAS)
  add_test(NAME threads_follow_the_affinity_mask
    COMMAND ${VEERIX_BASH} ${CMAKE_CURRENT_SOURCE_DIR}/tests/affinity_test.sh $<TARGET_FILE:Veerix>)
  set_tests_properties(threads_follow_the_affinity_mask PROPERTIES SKIP_RETURN_CODE 77 LABELS system)
endif()
