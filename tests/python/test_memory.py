"""No call keeps memory: many calls, the failing ones too, leave the
process's Python memory and its resident size where they were."""
import gc
import os
import resource
import tracemalloc

import numpy
import pytest

import veerix
from conftest import bmp_bytes, picture


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def test_memory_is_steady_over_many_calls(tmp_path):
    # A 256 x 256 picture turns onto some 360 x 360 pixels: a canvas, its
    # rows or a copy of the source kept by each call would add some 40 MiB
    # over the run, a reference to the result or an Error kept in Python
    # some 10 KiB.
    pixels = picture(256, 256, seed=2, key=(255, 255, 255))
    (tmp_path / "in.bmp").write_bytes(bmp_bytes(pixels))
    views = [pixels, pixels[::-1], pixels[:, ::2], pixels[..., ::-1]]

    def calls(count):
        for index in range(count):
            view = views[index % len(views)]
            veerix.rotate(view, 30 + index, mode=index % 4, background=(255, 255, 255), threads=1 + index % 2)
            veerix.canvas_size(256, 256, index)
            veerix.rotate_file(tmp_path / "in.bmp", tmp_path / "out.bmp", index, mode=index % 4)
            for call in [lambda: veerix.rotate(view, 30, mode=9),
                         lambda: veerix.rotate_file(tmp_path / "missing.bmp", tmp_path / "out.bmp", 30)]:
                with pytest.raises(veerix.Error):
                    call()

    calls(20)  # the first calls fill the allocators' pools and the module's caches
    gc.collect()
    tracemalloc.start()
    try:
        traced_before = tracemalloc.get_traced_memory()[0]
        resident_before = resident_bytes()
        calls(300)
        gc.collect()
        traced_growth = tracemalloc.get_traced_memory()[0] - traced_before
        resident_growth = resident_bytes() - resident_before
    finally:
        tracemalloc.stop()
    assert traced_growth < 64 * 1024, traced_growth
    assert resident_growth < 16 * 1024 * 1024, resident_growth
