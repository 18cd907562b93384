# The layers include downward only (docs/architecture.md has the table). The
# library is system/ <- format/ <- sample/ <- rotate/ <- api/, each including
# only the ones before it, and the public
# headers (include/veerix/) include none of them; cli/ (the command) sits on
# top of the library. reference/, the literal path kept as the oracle, sits
# on rotate/ beside api/: it may include the layers below, and nothing of the
# library or the command may include it. Configuring fails on an include that
# breaks this, naming the file and the line.
#
# Also runs as a script (cmake -DVEERIX_SOURCE_DIR=... -P check_layers.cmake),
# which is how a test proves that it catches a back-include.
if(NOT DEFINED VEERIX_SOURCE_DIR)
  set(VEERIX_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
endif()
# For each layer, the folders its files may include from.
set(veerix_layers system format sample rotate api cli reference include/veerix)
set(veerix_may_include_system system)
set(veerix_may_include_format system format)
set(veerix_may_include_sample system format sample)
set(veerix_may_include_rotate system format sample rotate)
set(veerix_may_include_api system format sample rotate api)
set(veerix_may_include_cli system format sample rotate api cli)
set(veerix_may_include_reference system format sample rotate reference)
set(veerix_may_include_include/veerix "")
set(veerix_layer_faults "")
foreach(layer IN LISTS veerix_layers)
  file(GLOB layer_files ${VEERIX_SOURCE_DIR}/${layer}/*.h ${VEERIX_SOURCE_DIR}/${layer}/*.hpp ${VEERIX_SOURCE_DIR}/${layer}/*.cpp)
  foreach(source IN LISTS layer_files)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*" "\\1" target "${line}")
      list(FIND veerix_layers ${target} known)
      list(FIND veerix_may_include_${layer} ${target} allowed)
      if(known GREATER_EQUAL 0 AND allowed LESS 0)
        file(RELATIVE_PATH shown ${VEERIX_SOURCE_DIR} ${source})
        list(APPEND veerix_layer_faults "${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(veerix_layer_faults)
  list(JOIN veerix_layer_faults "\n  " listed)
  message(FATAL_ERROR "An include points up the layers (cli -> api -> rotate -> sample -> format -> system, reference -> rotate; nothing includes reference, the public headers include no layer):\n  ${listed}")
endif()
