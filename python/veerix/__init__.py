"""Veerix: turn pictures by any angle, byte for byte as the Veerix command does.

    import numpy, veerix
    turned = veerix.rotate(pixels, 30)           # pixels: H x W x 3 uint8, red, green, blue
    veerix.rotate_file("in.bmp", "out.bmp", 30)  # 24-bit BMP files

The picture turns about its centre, counter-clockwise, onto a canvas just
large enough for it (canvas_size gives it first). The same picture, angle and
settings give the same bytes on every machine, and the same as the command.

Modes: 0 nearest pixel, 1 bilinear, 2 bilinear with the blend colour
standing in for background neighbours, 3 bilinear except next to the
background colour. Colours are (red, green, blue), each 0 to 255, whatever
the byte order of the pixels in memory.

The module is a thin layer over the C library libveerix.so.2. The GIL is
released while the library works, so threads rotate in parallel. Every
failure of the library raises veerix.Error; a wrong type raises TypeError
and a wrong value ValueError before the library is called.
"""

import ctypes
import math
import operator
import os

import numpy

from . import _library

__all__ = ["Error", "canvas_size", "rotate", "rotate_file"]

__version__ = _library.lib.veerix_version().decode("ascii")

_INT32_MIN = -(2**31)
_INT32_MAX = 2**31 - 1


class Error(Exception):
    """A failure of the library: .cause is its number (veerix_cause in
    veerix/veerix.h) and the message is its description.

    1 to 99: an argument (such as 2, the mode is not one of 0 to 3);
    101 to 199: reading the input; 201 to 299: making or writing the output.
    """

    def __init__(self, cause):
        self.cause = int(cause)
        super().__init__(_library.lib.veerix_strerror(self.cause).decode("utf-8"))

    def __reduce__(self):
        return (type(self), (self.cause,))


def _check(cause):
    if cause != 0:
        raise Error(cause)


def _int32(value, name):
    """An integer argument as an int32_t. Numbers beyond it are clamped to
    its ends, which the library refuses as it would refuse the number itself
    (every one of its limits lies well inside)."""
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__)) from None
    return min(max(number, _INT32_MIN), _INT32_MAX)


def _degrees(value):
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError("degrees must be a real number, not %s" % type(value).__name__)
    try:
        return float(value)
    except OverflowError:  # an int beyond any double: not finite, as the library then says
        return math.inf if value > 0 else -math.inf
    except TypeError:
        raise TypeError("degrees must be a real number, not %s" % type(value).__name__) from None


def _colour(value, name):
    expected = "%s must be three ints (red, green, blue), each 0 to 255" % name
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError("%s, not %s" % (expected, type(value).__name__))
    try:
        parts = list(value)
    except TypeError:
        raise TypeError("%s, not %s" % (expected, type(value).__name__)) from None
    if len(parts) != 3:
        raise ValueError("%s, not %d values" % (expected, len(parts)))
    channels = []
    for part in parts:
        try:
            channel = operator.index(part)
        except TypeError:
            raise TypeError("%s, not %s" % (expected, type(part).__name__)) from None
        if not 0 <= channel <= 255:
            raise ValueError("%s, not %d" % (expected, channel))
        channels.append(channel)
    return _library.Colour(*channels)


def _options(mode, background, blend, threads):
    options = _library.Options()
    _library.lib.veerix_default_options(ctypes.byref(options), ctypes.sizeof(options))
    options.mode = _int32(mode, "mode")
    options.background = _colour(background, "background")
    options.blend = _colour(blend, "blend")
    options.threads = _int32(threads, "threads")
    return options


def _order(value):
    if not isinstance(value, str):
        raise TypeError('order must be "rgb" or "bgr", not %s' % type(value).__name__)
    if value not in ("rgb", "bgr"):
        raise ValueError('order must be "rgb" or "bgr", not %r' % value)
    return _library.ORDER_RGB if value == "rgb" else _library.ORDER_BGR


def _is_array_like(value):
    if isinstance(value, (str, bytes, bytearray, list, tuple)):
        return False
    kind = type(value)
    if any(hasattr(kind, name) for name in ("__array__", "__array_interface__", "__array_struct__")):
        return True
    try:
        memoryview(value)
    except TypeError:
        return False
    return True


def _pixels(value):
    """The picture as an array whose rows the library can read in place."""
    expected = "pixels must be a uint8 array of shape (height, width, 3)"
    if isinstance(value, numpy.ndarray):
        array = value
    elif _is_array_like(value):
        array = numpy.asarray(value)
    else:
        raise TypeError("%s, such as a numpy.ndarray, not %s" % (expected, type(value).__name__))
    if array.dtype != numpy.uint8:
        raise TypeError("%s, not of dtype %s" % (expected, array.dtype))
    if array.ndim != 3 or array.shape[2] != 3:
        raise ValueError("%s, not of shape %s" % (expected, array.shape))
    height, width, _ = array.shape
    row_stride, pixel_stride, channel_stride = array.strides
    # A single row's stride is never used; the library wants it no shorter
    # than the row.
    if height <= 1:
        row_stride = 3 * width
    if pixel_stride != 3 or channel_stride != 1 or abs(row_stride) < 3 * width:
        array = numpy.ascontiguousarray(array)
        row_stride = 3 * width
    return array, row_stride


def canvas_size(width, height, degrees):
    """The (width, height) of the canvas that a width x height picture turned
    by degrees gets, without a pixel: the shape of rotate's result is
    (height, width, 3). Raises veerix.Error for a size the library refuses,
    as rotate would (a negative side, a side beyond 16777216, a canvas that
    no BMP file can hold)."""
    canvas = _library.Canvas()
    _check(_library.lib.veerix_canvas_size(_degrees(degrees), _int32(width, "width"), _int32(height, "height"),
                                           ctypes.byref(canvas)))
    return (canvas.width, canvas.height)


def rotate(pixels, degrees, *, mode=1, background=(0, 0, 0), blend=(0, 0, 0), threads=1, order="rgb"):
    """Turn a picture by degrees counter-clockwise and return the new picture.

    pixels is an H x W x 3 uint8 array, top row first: red, green, blue
    (order="rgb", as NumPy, Pillow and Matplotlib have them) or blue, green,
    red (order="bgr", as OpenCV has them). The result is a new C-contiguous
    uint8 array of shape (canvas height, canvas width, 3), top row first, in
    the same byte order, holding exactly the pixels that the Veerix command
    writes for this picture.

    Arrays whose pixels lie 3 bytes apart with their channels 1 byte apart
    are read in place, whatever the distance between their rows, backwards
    included (pixels[::-1], a crop, every other row). Any other
    view (every other column, columns or channels reversed) is copied into a
    contiguous array first, which costs the picture's size once more.

    mode: 0 to 3 (see the module's help). background: the canvas outside the
    picture, and in mode 3 the colour next to which no pixel is blended.
    blend: in mode 2, what background neighbours count as. Both are (red,
    green, blue) whatever the order. threads: 1 to 1024, or 0 for one per
    processor; the bytes are the same for any count.

    Raises TypeError or ValueError for arguments of the wrong type or shape,
    and veerix.Error when the library refuses (a mode or thread count out of
    range, an angle that is not finite, a picture too large).
    """
    rows = _library.Rows()
    array, rows.stride = _pixels(pixels)
    height, width, _ = array.shape
    rows.first = array.ctypes.data
    rows.width = _int32(width, "the width")
    rows.height = _int32(height, "the height")
    rows.top_down = 1
    rows.order = _order(order)
    turn = _degrees(degrees)
    options = _options(mode, background, blend, threads)
    canvas = _library.Canvas()
    _check(_library.lib.veerix_canvas_size(turn, rows.width, rows.height, ctypes.byref(canvas)))
    result = numpy.empty((canvas.height, canvas.width, 3), dtype=numpy.uint8)
    target = _library.TargetRows(result.ctypes.data, canvas.width, canvas.height, 3 * canvas.width, 1, rows.order)
    _check(_library.lib.veerix_rotate_pixels(turn, ctypes.byref(rows), ctypes.byref(target), ctypes.byref(options)))
    return result


def _path(value, name):
    try:
        path = os.fsencode(value)
    except TypeError:
        raise TypeError("%s must be str, bytes or os.PathLike, not %s" % (name, type(value).__name__)) from None
    if b"\0" in path:
        raise ValueError("%s holds a null byte" % name)
    return path


def rotate_file(input, output, degrees, *, mode=1, background=(0, 0, 0), blend=(0, 0, 0), threads=1):
    """Read the 24-bit BMP file input, turn it by degrees counter-clockwise
    and write it to output: the bytes that `Veerix degrees input output`
    writes with these settings. The paths are str, bytes or os.PathLike.

    An existing output is replaced only once the new file is complete; after
    a failure it is as it was. The settings are those of rotate. Raises
    veerix.Error when the library fails, such as 101 (the input file cannot
    be opened) or 203 (the output file cannot be created).
    """
    source = _path(input, "input")
    target = _path(output, "output")
    turn = _degrees(degrees)
    options = _options(mode, background, blend, threads)
    _check(_library.lib.veerix_rotate_file(turn, source, target, ctypes.byref(options)))
