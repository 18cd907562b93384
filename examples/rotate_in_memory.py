"""A picture turned in memory from Python: Pillow reads and writes the file,
veerix turns the pixels, and the file has the bytes that
`Veerix 30 IN OUT -m1 '-b(255,255,255)'` writes.

    python3 examples/rotate_in_memory.py examples/chart.bmp chart-30.bmp
"""
import sys

import numpy
from PIL import Image

import veerix

source, output = sys.argv[1:3]
pixels = numpy.asarray(Image.open(source).convert("RGB"))  # height x width x 3, red, green, blue
turned = veerix.rotate(pixels, 30, mode=1, background=(255, 255, 255))
Image.fromarray(turned).save(output, dpi=(0, 0))  # no resolution in the header, as the command writes
