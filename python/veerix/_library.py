"""The C library under the module: found, loaded and declared for ctypes.

The module talks to libveerix.so.2 through its C ABI alone, so one build of
the library serves every Python version, and ctypes lets go of the GIL for
the length of each call into it.
"""

import ctypes
import os

MAJOR = 2
SONAME = "libveerix.so.%d" % MAJOR

# The records of veerix/veerix.h, field by field: plain C layouts with
# nothing hidden (tests/ffi_header_check.py holds ctypes' layout of them to
# the C compiler's).
CAUSE = ctypes.c_int32  # every enumeration of the header is 32 bits
STARTED = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32)
PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32)

ORDER_BGR = 0
ORDER_RGB = 1


class Colour(ctypes.Structure):
    _fields_ = [("red", ctypes.c_uint8), ("green", ctypes.c_uint8), ("blue", ctypes.c_uint8)]


class Options(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_size_t),
        ("mode", ctypes.c_int32),
        ("background", Colour),
        ("blend", Colour),
        ("threads", ctypes.c_int32),
        ("started", STARTED),
        ("progress", PROGRESS),
        ("context", ctypes.c_void_p),
    ]


class Canvas(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int32), ("height", ctypes.c_int32), ("bmp_file_bytes", ctypes.c_uint64)]


_ROWS_FIELDS = [
    ("first", ctypes.c_void_p),
    ("width", ctypes.c_int32),
    ("height", ctypes.c_int32),
    ("stride", ctypes.c_ssize_t),  # ptrdiff_t
    ("top_down", ctypes.c_int32),
    ("order", ctypes.c_int32),
]


class Rows(ctypes.Structure):
    _fields_ = _ROWS_FIELDS


class TargetRows(ctypes.Structure):
    _fields_ = _ROWS_FIELDS


def _candidates():
    """Where the library is looked for, in order, and what each place is.

    A path in VEERIX_LIBRARY is the only candidate when set, so that a test
    that names a build's library gets that one or fails; then the copy that
    the pip build puts into this folder; then the system's, by its SONAME
    (the Debian package python3-veerix has it from libveerix2).
    """
    given = os.environ.get("VEERIX_LIBRARY")
    if given:
        return [(given, "VEERIX_LIBRARY")]
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), SONAME)
    if os.path.exists(bundled):
        return [(bundled, "the copy in the package")]
    return [(SONAME, "the system's library")]


def _load():
    (path, where), = _candidates()
    try:
        library = ctypes.CDLL(path)
    except OSError as error:
        raise ImportError("veerix cannot load %s (%s): %s; install libveerix2, or build the package from a "
                          "checkout with pip" % (path, where, error)) from None
    for name, result, arguments in [
        ("veerix_version", ctypes.c_char_p, []),
        ("veerix_strerror", ctypes.c_char_p, [CAUSE]),
        ("veerix_default_options", None, [ctypes.POINTER(Options), ctypes.c_size_t]),
        ("veerix_canvas_size", CAUSE, [ctypes.c_double, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(Canvas)]),
        ("veerix_rotate_file", CAUSE, [ctypes.c_double, ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(Options)]),
        ("veerix_rotate_pixels", CAUSE,
         [ctypes.c_double, ctypes.POINTER(Rows), ctypes.POINTER(TargetRows), ctypes.POINTER(Options)]),
    ]:
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError("veerix: %s (%s) has no %s" % (path, where, name)) from None
        function.restype = result
        function.argtypes = arguments
    version = library.veerix_version().decode("ascii")
    if version.split(".")[0] != str(MAJOR):
        raise ImportError("veerix needs version %d of the library, and %s (%s) is %s" % (MAJOR, path, where, version))
    return library, path


lib, path = _load()
