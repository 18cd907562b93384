/* Forced into every source of the api layer (-include) where the library's
 * objects are compiled with hidden visibility (ELF systems). The C API's
 * declarations, read here first with default visibility, pass it on to
 * their definitions, so that libveerix.so exports those functions and
 * nothing else; its version script binds them to the major version. */
#pragma GCC visibility push(default)
#include "veerix/veerix.h"
#pragma GCC visibility pop
