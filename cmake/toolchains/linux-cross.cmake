# Shared by the cross toolchain files: the GNU cross compiler and binutils
# for VEERIX_TRIPLE (Debian's g++-TRIPLE and binutils-TRIPLE), the target's C
# library in /usr/TRIPLE, and qemu-user to run what is built. The emulator is
# always named on the command line, never registered with binfmt_misc: a
# build must not change how the machine runs programs.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VEERIX_TARGET_PROCESSOR})

set(CMAKE_C_COMPILER ${VEERIX_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VEERIX_TRIPLE}-g++)
find_program(CMAKE_OBJDUMP ${VEERIX_TRIPLE}-objdump REQUIRED)
find_program(CMAKE_OBJCOPY ${VEERIX_TRIPLE}-objcopy REQUIRED)
find_program(CMAKE_STRIP ${VEERIX_TRIPLE}-strip REQUIRED)

find_program(VEERIX_QEMU ${VEERIX_QEMU_NAME} REQUIRED)
# -L: where the emulated program's dynamic loader and libraries are.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VEERIX_QEMU} -L /usr/${VEERIX_TRIPLE})

# Libraries and headers come from the target's tree only; programs that run
# during the build (sh, gzip, groff) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VEERIX_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
