# Linux's own calls, each with a POSIX fallback chosen here, when the project
# is configured: a call is used when VEERIX_LINUX_EXTRAS is ON and the
# system's headers declare it, and its fallback otherwise. The sources see
# VEERIX_HAVE_<NAME> as 1 or 0. With VEERIX_LINUX_EXTRAS=OFF every fallback
# is built, as on macOS or a BSD (the `portable` preset); g++ defines
# _GNU_SOURCE for libstdc++ anyway, so the symbols alone could not say.
#
#   STATX              statx: a folder marked append-only or immutable
#   GETRANDOM          getrandom: the temporary file's random letters (else /dev/urandom)
#   MREMAP             mremap, MADV_HUGEPAGE: a growing pipe input's block (else mmap, copy, munmap)
#   O_PATH             O_PATH: folders opened for the walk only (else O_RDONLY)
#   PROC_DESCRIPTORS   /proc/self/fd, /proc/thread-self/fd as the own descriptors (else /dev/fd)
#   XATTR              flistxattr, fgetxattr, fsetxattr: a replaced file's extended attributes
#   SCHED_GETAFFINITY  sched_getaffinity, CPU_ALLOC: the affinity mask (else the
#                      processors online); the cgroup quota is read from files,
#                      which other systems do not have
#   MEMFD_CREATE       memfd_create, for the tests' files in memory (else an unlinked mkstemp)
#   PIPE2              pipe2, for the tests' pipes (else pipe and FD_CLOEXEC)
#   SETFSUID           setfsuid: the file-system user that the sticky-folder
#                      rules compare owners with (else the effective user)
#   PROCFS             fstatfs, PROC_SUPER_MAGIC: links in /proc (another process's
#                      descriptors) opened through the kernel (else read as text)
#   FALLOCATE          fallocate, FALLOC_FL_KEEP_SIZE: the room an in-place write
#                      needs, reserved before the old bytes go (else none)
#   SYS_MMAP           syscall(SYS_mmap): the zero page the SIGBUS handler puts
#                      over a page cut from a mapped input, with no wrapper
#                      (a sanitizer's) between the handler and the kernel (else mmap)
option(VEERIX_LINUX_EXTRAS "Use Linux's own calls where there are any; OFF builds every POSIX fallback" ON)
include(CheckSymbolExists)
set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
# veerix_linux_call(NAME SYMBOLS symbol... HEADERS header...)
function(veerix_linux_call name)
  cmake_parse_arguments(PARSE_ARGV 1 call "" "" "SYMBOLS;HEADERS")
  set(found ON)
  if(NOT VEERIX_LINUX_EXTRAS OR WIN32)
    set(found OFF)
  else()
    foreach(symbol IN LISTS call_SYMBOLS)
      check_symbol_exists(${symbol} "${call_HEADERS}" VEERIX_SYMBOL_${symbol})
      if(NOT VEERIX_SYMBOL_${symbol})
        set(found OFF)
      endif()
    endforeach()
  endif()
  target_compile_definitions(veerix_options INTERFACE VEERIX_HAVE_${name}=$<BOOL:${found}>)
endfunction()
veerix_linux_call(STATX SYMBOLS statx STATX_ATTR_APPEND HEADERS fcntl.h sys/stat.h)
veerix_linux_call(GETRANDOM SYMBOLS getrandom HEADERS sys/random.h)
veerix_linux_call(MREMAP SYMBOLS mremap MADV_HUGEPAGE HEADERS sys/mman.h)
veerix_linux_call(O_PATH SYMBOLS O_PATH HEADERS fcntl.h)
veerix_linux_call(PROC_DESCRIPTORS SYMBOLS __linux__ HEADERS fcntl.h)
veerix_linux_call(XATTR SYMBOLS flistxattr fgetxattr fsetxattr fremovexattr HEADERS sys/xattr.h)
veerix_linux_call(SCHED_GETAFFINITY SYMBOLS sched_getaffinity CPU_ALLOC HEADERS sched.h)
veerix_linux_call(MEMFD_CREATE SYMBOLS memfd_create HEADERS sys/mman.h)
veerix_linux_call(PIPE2 SYMBOLS pipe2 HEADERS unistd.h)
veerix_linux_call(SETFSUID SYMBOLS setfsuid HEADERS sys/fsuid.h)
veerix_linux_call(FALLOCATE SYMBOLS fallocate FALLOC_FL_KEEP_SIZE HEADERS fcntl.h)
veerix_linux_call(PROCFS SYMBOLS fstatfs PROC_SUPER_MAGIC HEADERS sys/vfs.h linux/magic.h)
veerix_linux_call(SYS_MMAP SYMBOLS syscall SYS_mmap HEADERS unistd.h sys/syscall.h)
