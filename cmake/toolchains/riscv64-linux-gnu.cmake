# 64-bit RISC-V Linux (rv64gc), run under qemu-riscv64:
#   cmake --workflow --preset riscv64
set(VEERIX_TRIPLE riscv64-linux-gnu)
set(VEERIX_TARGET_PROCESSOR riscv64)
set(VEERIX_QEMU_NAME qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
