"""What the module's tests share: BMP files of their own pictures, and the
Veerix command as the oracle of the bytes.

CTest runs them with VEERIX_LIBRARY naming the build's shared library,
VEERIX_COMMAND the built command, VEERIX_VERSION the project's version, and
the module's folder on PYTHONPATH.
"""
import os
import struct
import subprocess

import numpy
import pytest


def bmp_bytes(rgb):
    """A 24-bit BMP file of an H x W x 3 red, green, blue picture, top row
    first: bottom-up rows, blue, green, red, each padded to 4 bytes."""
    height, width, _ = rgb.shape
    row = 3 * width
    rows = numpy.zeros((height, row + (-row) % 4), dtype=numpy.uint8)
    rows[:, :row] = rgb[::-1, :, ::-1].reshape(height, row)
    pixels = rows.tobytes()
    return (struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 0, 0, 0, 0) + pixels)


def read_bmp(path):
    """The picture of a bottom-up 24-bit BMP file as the command writes it:
    H x W x 3, top row first, red, green, blue."""
    with open(path, "rb") as file:
        data = file.read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24 and width >= 0 and height >= 0, (width, height, bits)
    row = 3 * width
    stride = row + (-row) % 4
    rows = numpy.frombuffer(data, dtype=numpy.uint8, count=stride * height, offset=offset)
    return rows.reshape(height, stride)[:, :row].reshape(height, width, 3)[::-1, :, ::-1]


def picture(height, width, seed, key=None):
    """Noise with a few smooth stretches, and where key is given, a block
    and a scatter of pixels of that colour, so that the modes that treat the
    background colour apart meet it."""
    generator = numpy.random.default_rng(seed)
    pixels = generator.integers(0, 256, size=(height, width, 3), dtype=numpy.uint8)
    if height and width:
        ramp = numpy.linspace(0, 255, num=width).astype(numpy.uint8)
        pixels[: height // 3, :, 1] = ramp
    if key is not None and height and width:
        pixels[height // 2:, : max(1, width // 3)] = key
        pixels[generator.random((height, width)) < 0.2] = key
    return pixels


def colour_word(option, colour):
    return "%s(%d,%d,%d)" % ((option,) + tuple(colour))


@pytest.fixture(scope="session")
def command():
    path = os.environ.get("VEERIX_COMMAND")
    if not path:
        pytest.fail("VEERIX_COMMAND names no Veerix command (CTest sets it)")
    return path


@pytest.fixture
def run_command(command):
    """Runs `Veerix degrees input output` with the module's settings, and
    requires it to succeed."""

    def run(degrees, input, output, mode=1, background=(0, 0, 0), blend=(0, 0, 0), threads=1):
        words = [command, repr(float(degrees)), os.fsdecode(input), os.fsdecode(output), "-m%d" % mode,
                 colour_word("-b", background)]
        if mode == 2:
            words.append(colour_word("-d", blend))
        done = subprocess.run(words, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              env=dict(os.environ, VEERIX_THREADS=str(threads)))
        assert done.returncode == 0, done.stdout.decode(errors="replace")

    return run
