"""Every refusal: a wrong type or shape before the library is called
(TypeError, ValueError, naming what was expected), and every failure of the
library as veerix.Error with its cause and its description."""
import math
import os
import pickle
import struct

import numpy
import pytest

import veerix
from conftest import bmp_bytes, picture

PIXELS = picture(5, 7, seed=1)


def refused(cause, text, call, *arguments, **settings):
    with pytest.raises(veerix.Error) as caught:
        call(*arguments, **settings)
    assert (caught.value.cause, str(caught.value)) == (cause, text)


@pytest.mark.parametrize("dtype", [numpy.float32, numpy.float64, numpy.int16, numpy.uint16, numpy.int8, bool])
def test_dtype_other_than_uint8(dtype):
    with pytest.raises(TypeError, match=r"pixels must be a uint8 array of shape \(height, width, 3\), not of dtype"):
        veerix.rotate(PIXELS.astype(dtype), 30)


@pytest.mark.parametrize("shape", [(5, 7), (5, 7, 4), (5, 7, 1), (2, 5, 7, 3), (3,), ()])
def test_shape_other_than_height_width_3(shape):
    with pytest.raises(ValueError, match=r"pixels must be a uint8 array of shape \(height, width, 3\), not of shape"):
        veerix.rotate(numpy.zeros(shape, dtype=numpy.uint8), 30)


@pytest.mark.parametrize("pixels", [[[[1, 2, 3]]], "pixels", b"\0\0\0", None, 3])
def test_pixels_that_are_no_array(pixels):
    with pytest.raises(TypeError, match=r"pixels must be a uint8 array .*such as a numpy.ndarray"):
        veerix.rotate(pixels, 30)


def test_order_other_than_rgb_or_bgr():
    for order in ["rgba", "RGB", "", "brg"]:
        with pytest.raises(ValueError, match='order must be "rgb" or "bgr"'):
            veerix.rotate(PIXELS, 30, order=order)
    with pytest.raises(TypeError, match='order must be "rgb" or "bgr", not int'):
        veerix.rotate(PIXELS, 30, order=1)


@pytest.mark.parametrize("name", ["background", "blend"])
def test_colours_of_three_bytes(name):
    for colour, error, words in [((256, 0, 0), ValueError, "not 256"), ((0, -1, 0), ValueError, "not -1"),
                                 ((1, 2), ValueError, "not 2 values"), ((1, 2, 3, 4), ValueError, "not 4 values"),
                                 ((1.0, 2, 3), TypeError, "not float"), ("red", TypeError, "not str"),
                                 (7, TypeError, "not int")]:
        expected = r"%s must be three ints \(red, green, blue\), each 0 to 255, %s" % (name, words)
        with pytest.raises(error, match=expected):
            veerix.rotate(PIXELS, 30, **{name: colour})
        with pytest.raises(error, match=expected):
            veerix.rotate_file("in.bmp", "out.bmp", 30, **{name: colour})
    # Any sequence of ints will do, NumPy's included.
    numpy.testing.assert_array_equal(veerix.rotate(PIXELS, 30, **{name: numpy.array([9, 8, 7], numpy.uint8)}),
                                     veerix.rotate(PIXELS, 30, **{name: [9, 8, 7]}))


MODE = (2, "the mode is not one of 0 to 3")
THREADS = (3, "the thread count is not one of 0 to 1024")
ANGLE = (1, "the angle is not a finite number")


@pytest.mark.parametrize("settings, cause", [
    (dict(mode=-1), MODE), (dict(mode=4), MODE), (dict(mode=2**40), MODE), (dict(mode=-2**40), MODE),
    (dict(threads=-1), THREADS), (dict(threads=1025), THREADS), (dict(threads=2**33), THREADS),
])
def test_settings_the_library_refuses(tmp_path, settings, cause):
    refused(*cause, veerix.rotate, PIXELS, 30, **settings)
    # rotate_file checks its settings before it opens a file.
    refused(*cause, veerix.rotate_file, tmp_path / "missing.bmp", tmp_path / "out.bmp", 30, **settings)
    assert not (tmp_path / "out.bmp").exists()


@pytest.mark.parametrize("degrees", [math.nan, math.inf, -math.inf, 10**400, -10**400, numpy.float64("nan")])
def test_angles_that_are_not_finite(tmp_path, degrees):
    refused(*ANGLE, veerix.rotate, PIXELS, degrees)
    refused(*ANGLE, veerix.rotate_file, tmp_path / "in.bmp", tmp_path / "out.bmp", degrees)
    refused(*ANGLE, veerix.canvas_size, 5, 7, degrees)


@pytest.mark.parametrize("name, settings", [("mode", dict(mode=1.0)), ("mode", dict(mode="1")),
                                            ("threads", dict(threads=1.5)), ("threads", dict(threads=None))])
def test_settings_of_the_wrong_type(name, settings):
    with pytest.raises(TypeError, match="%s must be an int, not" % name):
        veerix.rotate(PIXELS, 30, **settings)


@pytest.mark.parametrize("degrees", ["30", b"30", None, 1j, [30]])
def test_angles_of_the_wrong_type(degrees):
    with pytest.raises(TypeError, match="degrees must be a real number, not"):
        veerix.rotate(PIXELS, degrees)
    with pytest.raises(TypeError, match="degrees must be a real number, not"):
        veerix.canvas_size(5, 7, degrees)


def test_sizes_the_library_refuses():
    bad_rows = (6, "the rows are missing, of a negative size, or shorter than their pixels")
    too_large = (110, "the picture is wider or taller than 16777216 pixels")
    empty_too_large = (111, "the picture has no pixels but a side longer than 1024")
    refused(*bad_rows, veerix.canvas_size, -1, 5, 30)
    refused(*bad_rows, veerix.canvas_size, 5, -2**40, 30)
    refused(*too_large, veerix.canvas_size, 16777217, 1, 30)
    refused(*too_large, veerix.canvas_size, 1, 2**40, 30)
    refused(*empty_too_large, veerix.canvas_size, 0, 1025, 30)
    # rotate meets the same limits as the canvas call.
    refused(*empty_too_large, veerix.rotate, numpy.zeros((1025, 0, 3), numpy.uint8), 30)
    with pytest.raises(TypeError, match="width must be an int, not float"):
        veerix.canvas_size(5.0, 7, 30)


def bmp_with(pixels, **fields):
    """A BMP file of pixels with some header fields changed."""
    data = bytearray(bmp_bytes(pixels))
    for offset, (form, value) in fields.items():
        struct.pack_into(form, data, int(offset[1:]), value)
    return bytes(data)


# Files that the reader refuses, each with its cause.
BAD_FILES = {
    "empty": (b"", 105, "the input is too short for a BMP file"),
    "a GIF file's start": (b"GIF89a" + bytes(100), 115,
                           "the input's information header has a size no BMP version uses"),
    "8-bit": (bmp_with(PIXELS, o28=("<H", 8)), 106, "the input is not a 24-bit picture"),
    "compressed": (bmp_with(PIXELS, o30=("<I", 1)), 107, "the input is compressed"),
    "negative width": (bmp_with(PIXELS, o18=("<i", -7)), 108, "the picture has a negative width"),
    "pixels cut short": (bmp_bytes(PIXELS)[:-10], 113, "the input's pixel rows end early"),
    "unknown header size": (bmp_with(PIXELS, o14=("<I", 20)), 115,
                            "the input's information header has a size no BMP version uses"),
}


@pytest.mark.parametrize("name", list(BAD_FILES))
def test_bad_files(tmp_path, name):
    data, cause, text = BAD_FILES[name]
    (tmp_path / "in.bmp").write_bytes(data)
    (tmp_path / "out.bmp").write_bytes(b"the old output")
    refused(cause, text, veerix.rotate_file, tmp_path / "in.bmp", tmp_path / "out.bmp", 30)
    assert (tmp_path / "out.bmp").read_bytes() == b"the old output"


def test_missing_files_and_folders(tmp_path):
    (tmp_path / "in.bmp").write_bytes(bmp_bytes(PIXELS))
    refused(101, "the input file cannot be opened", veerix.rotate_file, tmp_path / "missing.bmp",
            tmp_path / "out.bmp", 30)
    refused(102, "the input is a folder", veerix.rotate_file, tmp_path, tmp_path / "out.bmp", 30)
    refused(203, "the output file cannot be created", veerix.rotate_file, tmp_path / "in.bmp",
            tmp_path / "no such folder" / "out.bmp", 30)
    refused(212, "the output is a folder", veerix.rotate_file, tmp_path / "in.bmp", str(tmp_path) + os.sep, 30)
    assert sorted(os.listdir(tmp_path)) == ["in.bmp"]


def test_paths_of_the_wrong_type(tmp_path):
    for input, output in [(3, "out.bmp"), ("in.bmp", None), (["in.bmp"], "out.bmp")]:
        with pytest.raises(TypeError, match="must be str, bytes or os.PathLike, not"):
            veerix.rotate_file(input, output, 30)
    with pytest.raises(ValueError, match="input holds a null byte"):
        veerix.rotate_file(str(tmp_path / "in.bmp") + "\0x", tmp_path / "out.bmp", 30)
    with pytest.raises(ValueError, match="output holds a null byte"):
        veerix.rotate_file(tmp_path / "in.bmp", b"out\0.bmp", 30)


def test_error_carries_the_cause():
    error = veerix.Error(301)
    assert isinstance(error, Exception)
    assert (error.cause, str(error)) == (301, "the rotation was cancelled")
    assert str(veerix.Error(9999)) == "no such cause"
    copy = pickle.loads(pickle.dumps(error))
    assert type(copy) is veerix.Error and (copy.cause, str(copy)) == (301, "the rotation was cancelled")
