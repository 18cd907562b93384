# The layers include downward only: cli/ may include rotate/, sample/ and
# image/; rotate/ may include sample/ and image/; sample/ may include image/;
# image/ includes none of them. Configuring fails on an include that points
# back up, naming the file and the line.
#
# Also runs as a script (cmake -DVEERIX_SOURCE_DIR=... -P check_layers.cmake),
# which is how a test proves that it catches a back-include.
if(NOT DEFINED VEERIX_SOURCE_DIR)
  set(VEERIX_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
endif()
set(veerix_layer_order image sample rotate cli)
set(veerix_layer_faults "")
foreach(layer IN LISTS veerix_layer_order)
  list(FIND veerix_layer_order ${layer} rank)
  file(GLOB layer_files ${VEERIX_SOURCE_DIR}/${layer}/*.h ${VEERIX_SOURCE_DIR}/${layer}/*.cpp)
  foreach(source IN LISTS layer_files)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z]+)/.*" "\\1" target "${line}")
      list(FIND veerix_layer_order ${target} target_rank)
      if(target_rank GREATER rank)
        file(RELATIVE_PATH shown ${VEERIX_SOURCE_DIR} ${source})
        list(APPEND veerix_layer_faults "${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(veerix_layer_faults)
  list(JOIN veerix_layer_faults "\n  " listed)
  message(FATAL_ERROR "An include points up the layers (cli -> rotate -> sample -> image):\n  ${listed}")
endif()
