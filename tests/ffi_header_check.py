"""The C header as a foreign-function interface reads it.

ffi_header_check.py CC LAYOUTS HEADER INCLUDE...

cffi's cdef must take the preprocessor's output of veerix/veerix.h (CC -E -P)
with VEERIX_FFI_DECLARATIONS defined, and in C99 without it; the layout cffi
works out for every record and enumeration, and the one ctypes gives the
records declared field by field as the header names them, must be the C
compiler's (LAYOUTS prints it). Exits 77 when this Python has no cffi.
"""
import ctypes
import subprocess
import sys

try:
    import cffi
except ImportError:
    print("no cffi in " + sys.executable)
    sys.exit(77)

compiler, layouts, header = sys.argv[1:4]
includes = ["-I" + folder for folder in sys.argv[4:]]


def preprocessed(*flags):
    return subprocess.run([compiler, "-E", "-P", *flags, *includes, header], check=True, capture_output=True,
                          text=True).stdout


failures = []
readers = []
for flags in (["-DVEERIX_FFI_DECLARATIONS"], ["-std=c99"]):
    ffi = cffi.FFI()
    try:
        ffi.cdef(preprocessed(*flags))
    except Exception as error:  # cffi's parser raises several kinds
        failures.append("cdef refuses the header preprocessed with %s: %s" % (" ".join(flags), error))
        continue
    readers.append(ffi)

# The records as a ctypes user declares them from the header.
colour = type("veerix_colour", (ctypes.Structure,),
              {"_fields_": [("red", ctypes.c_uint8), ("green", ctypes.c_uint8), ("blue", ctypes.c_uint8)]})
callback = ctypes.c_void_p
rows_fields = [("first", ctypes.c_void_p), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
               ("stride", ctypes.c_ssize_t), ("top_down", ctypes.c_int32), ("order", ctypes.c_int32)]
by_ctypes = {
    "veerix_colour": colour,
    "veerix_options": type("veerix_options", (ctypes.Structure,), {"_fields_": [
        ("size", ctypes.c_size_t), ("mode", ctypes.c_int32), ("background", colour), ("blend", colour),
        ("threads", ctypes.c_int32), ("started", callback), ("progress", callback), ("context", ctypes.c_void_p)]}),
    "veerix_canvas": type("veerix_canvas", (ctypes.Structure,), {"_fields_": [
        ("width", ctypes.c_int32), ("height", ctypes.c_int32), ("bmp_file_bytes", ctypes.c_uint64)]}),
    "veerix_rows": type("veerix_rows", (ctypes.Structure,), {"_fields_": rows_fields}),
    "veerix_target_rows": type("veerix_target_rows", (ctypes.Structure,), {"_fields_": rows_fields}),
}

lines = subprocess.run([layouts], check=True, capture_output=True, text=True).stdout.split("\n")
for line in filter(None, lines):
    record, field, offset, size = line.split()
    offset, size = int(offset), int(size)
    for ffi in readers:
        if field == "-":
            found = (0, ffi.sizeof(record))
        else:
            member = dict(ffi.typeof(record).fields)[field]
            found = (member.offset, ffi.sizeof(member.type))
        if found != (offset, size):
            failures.append("cffi lays out %s %s at %s, the compiler at %s" % (record, field, found, (offset, size)))
    if record in by_ctypes:
        declared = by_ctypes[record]
        if field == "-":
            found = (0, ctypes.sizeof(declared))
        else:
            member = getattr(declared, field)
            found = (member.offset, member.size)
        if found != (offset, size):
            failures.append("ctypes lays out %s %s at %s, the compiler at %s" % (record, field, found, (offset, size)))
    elif size != 4:
        failures.append("%s takes %d bytes, not an int32_t's 4" % (record, size))

for ffi in readers:
    if (ffi.typeof("veerix_cause").relements["VEERIX_CANCELLED"] != 301 or
            ffi.typeof("veerix_order").relements["VEERIX_ORDER_RGB"] != 1):
        failures.append("cffi reads other numbers for the causes or the orders")
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("%d fields and records laid out alike by the compiler, cffi and ctypes" % len(list(filter(None, lines))))
