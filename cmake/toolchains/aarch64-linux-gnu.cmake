# 64-bit Arm Linux, run under qemu-aarch64:
#   cmake --workflow --preset aarch64
set(VEERIX_TRIPLE aarch64-linux-gnu)
set(VEERIX_TARGET_PROCESSOR aarch64)
set(VEERIX_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
