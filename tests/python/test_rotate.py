"""veerix.rotate, rotate_file and canvas_size give the command's pixels and
canvas, in both byte orders, from every kind of array view."""
import itertools
import pathlib
import tracemalloc

import numpy
import pytest

import veerix
from conftest import bmp_bytes, picture, read_bmp

SIZES = [(1, 1), (2, 3), (3, 2), (7, 5), (16, 16), (33, 64), (40, 17), (0, 4), (3, 0)]
ANGLES = [0, 30, 45, 90, -90, 180, 270, 12.5, -256, 359.999, 1e-7, 1000000000000110]
COLOURS = [(0, 0, 0), (255, 255, 255), (255, 0, 255), (12, 200, 97)]

# Each size with each angle; the modes, colours and thread counts go round
# among them, so that every mode meets small and large pictures, quarter
# turns and others.
CASES = [(size, degrees, index % 4, COLOURS[index % len(COLOURS)], COLOURS[(index + 1) % len(COLOURS)], 1 + index % 3)
         for index, (size, degrees) in enumerate(itertools.product(SIZES, ANGLES))]


@pytest.mark.parametrize("size, degrees, mode, background, blend, threads", CASES)
def test_pixels_are_the_commands(tmp_path, run_command, size, degrees, mode, background, blend, threads):
    height, width = size
    pixels = picture(height, width, seed=height * 1000 + width, key=background if mode >= 2 else None)
    (tmp_path / "in.bmp").write_bytes(bmp_bytes(pixels))
    run_command(degrees, tmp_path / "in.bmp", tmp_path / "out.bmp", mode, background, blend, threads)
    expected = read_bmp(tmp_path / "out.bmp")
    settings = dict(mode=mode, background=background, blend=blend, threads=threads)

    turned = veerix.rotate(pixels, degrees, **settings)
    assert turned.dtype == numpy.uint8 and turned.flags.c_contiguous
    assert turned.shape == expected.shape
    numpy.testing.assert_array_equal(turned, expected)
    # OpenCV's order: the same picture with its channels stored the other
    # way round, and the colours still given as red, green, blue.
    bgr = numpy.ascontiguousarray(pixels[..., ::-1])
    numpy.testing.assert_array_equal(veerix.rotate(bgr, degrees, order="bgr", **settings), expected[..., ::-1])
    assert veerix.canvas_size(width, height, degrees) == (expected.shape[1], expected.shape[0])


@pytest.mark.parametrize("kind", [str, bytes, pathlib.Path])
def test_rotate_file_writes_the_commands_bytes(tmp_path, run_command, kind):
    pixels = picture(21, 30, seed=5, key=(255, 255, 255))
    (tmp_path / "in.bmp").write_bytes(bmp_bytes(pixels))
    settings = dict(mode=2, background=(255, 255, 255), blend=(40, 80, 120), threads=2)
    run_command(-33.25, tmp_path / "in.bmp", tmp_path / "command.bmp", **settings)

    def path(name):
        text = str(tmp_path / name)
        return text.encode() if kind is bytes else kind(text)

    veerix.rotate_file(path("in.bmp"), path("module.bmp"), -33.25, **settings)
    assert (tmp_path / "module.bmp").read_bytes() == (tmp_path / "command.bmp").read_bytes()


# Views of one picture: those of the first group keep 3-byte pixels and
# 1-byte channels and are read in place, whatever their row stride; the
# others are copied first.
BASE = picture(31, 43, seed=11)
IN_PLACE_VIEWS = {
    "rows reversed": lambda a: a[::-1],
    "rows reversed, cropped": lambda a: a[-2:3:-1, 4:-5],
    "every other row": lambda a: a[::2],
    "every third row, reversed": lambda a: a[::-3],
    "a crop": lambda a: a[3:-7, 5:-2],
    "one row of a larger picture": lambda a: a[5:6],
    "one row, stride 0": lambda a: a[5][numpy.newaxis],
}
COPIED_VIEWS = {
    "every other column": lambda a: a[:, ::2],
    "columns reversed": lambda a: a[:, ::-1],
    "both reversed": lambda a: a[::-1, ::-1],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "Fortran order": numpy.asfortranarray,
    "one row repeated": lambda a: numpy.broadcast_to(a[:1], a.shape),
}


@pytest.mark.parametrize("name", list(IN_PLACE_VIEWS) + list(COPIED_VIEWS))
@pytest.mark.parametrize("order", ["rgb", "bgr"])
def test_views_turn_like_their_copies(name, order):
    view = {**IN_PLACE_VIEWS, **COPIED_VIEWS}[name](BASE)
    copy = numpy.ascontiguousarray(view)
    for degrees, mode in [(30, 1), (-101.5, 0), (90, 3), (180, 2)]:
        settings = dict(mode=mode, background=(10, 20, 30), blend=(200, 100, 0), order=order)
        numpy.testing.assert_array_equal(veerix.rotate(view, degrees, **settings), veerix.rotate(copy, degrees, **settings))


def test_channels_reversed_view_is_the_other_order():
    # pixels[..., ::-1] has a channel stride of -1: it is copied, and then
    # holds the blue, green, red picture.
    turned = veerix.rotate(BASE, 30, background=(1, 2, 3))
    numpy.testing.assert_array_equal(veerix.rotate(BASE[..., ::-1], 30, background=(1, 2, 3), order="bgr"),
                                     turned[..., ::-1])


def traced_peak(call):
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before = tracemalloc.get_traced_memory()[0]
        result = call()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    return peak - before, result


def test_in_place_views_are_not_copied():
    # NumPy reports its arrays' memory to tracemalloc: a view read in place
    # costs the result's array and a few small records (some 1.4 KiB), while
    # one copied first costs its copy too (which shows that the measure sees
    # a copy where one is made). The picture is wide enough for a copy of
    # its one row to show.
    pixels = picture(200, 3000, seed=3)
    for name, make in IN_PLACE_VIEWS.items():
        view = make(pixels)
        spent, turned = traced_peak(lambda: veerix.rotate(view, 1))
        assert spent < turned.nbytes + 4096, (name, spent - turned.nbytes)
    for name, make in COPIED_VIEWS.items():
        view = make(pixels)
        spent, turned = traced_peak(lambda: veerix.rotate(view, 1))
        assert spent >= turned.nbytes + view.size, (name, spent - turned.nbytes)


@pytest.mark.parametrize("turns", [1, 2, 3])
@pytest.mark.parametrize("mode", [0, 1, 3])
def test_quarter_turns_rearrange_the_pixels(turns, mode):
    # Counter-clockwise as the eye sees it, top row first: numpy.rot90.
    numpy.testing.assert_array_equal(veerix.rotate(BASE, 90 * turns, mode=mode), numpy.rot90(BASE, turns))


def test_result_is_a_new_writable_array():
    turned = veerix.rotate(BASE, 0)
    numpy.testing.assert_array_equal(turned, BASE)
    assert not numpy.shares_memory(turned, BASE)
    assert turned.flags.writeable and turned.flags.owndata
    read_only = BASE.copy()
    read_only.flags.writeable = False
    numpy.testing.assert_array_equal(veerix.rotate(read_only, 30), veerix.rotate(BASE, 30))


def test_array_likes_are_taken():
    # Anything with NumPy's array interface, such as a memoryview of an
    # array or Pillow's images, is read as the array it gives.
    numpy.testing.assert_array_equal(veerix.rotate(memoryview(BASE), 30), veerix.rotate(BASE, 30))


@pytest.mark.parametrize("threads", [0, 2, 7])
def test_thread_count_keeps_the_bytes(threads):
    pixels = picture(300, 200, seed=9)
    numpy.testing.assert_array_equal(veerix.rotate(pixels, 17, threads=threads), veerix.rotate(pixels, 17))


def test_canvas_size_needs_no_pixels():
    assert veerix.canvas_size(8000, 6000, 0) == (8000, 6000)
    assert veerix.canvas_size(8000, 6000, 90) == (6000, 8000)
    assert veerix.rotate(numpy.zeros((60, 80, 3), numpy.uint8), 30).shape[:2] == \
        tuple(reversed(veerix.canvas_size(80, 60, 30)))
    assert veerix.canvas_size(numpy.int64(80), numpy.int32(60), numpy.float32(30)) == veerix.canvas_size(80, 60, 30)
