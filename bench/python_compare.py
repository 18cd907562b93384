"""Veerix from Python against OpenCV and Pillow, in memory: a measurement,
never a test.

    /usr/bin/python3 bench/python_compare.py [WIDTH HEIGHT]

with the module importable: from a venv with the pip install, or from a
build, `VEERIX_LIBRARY=<build>/libveerix.so.2 PYTHONPATH=python`.
RUNS=5 rounds (median), ANGLE=30, WIDTH x HEIGHT 8000 x 6000 (48 MP).

1. One thread, bilinear, the same picture in memory: veerix.rotate (mode 1,
   threads=1); cv2.warpAffine with INTER_LINEAR onto the same canvas
   (cv2.setNumThreads(1)); PIL.Image.rotate(expand=True,
   resample=BILINEAR). Each tool runs RUNS times in a row, as a program
   that turns many pictures calls it. INTERLEAVE=1 runs rounds of the three
   instead, in a turning order, so that the machine's drift falls on all
   alike; then each call also meets the memory that the others left, and
   where the kernel must gather fresh huge pages for NumPy's arrays
   (NumPy asks for them), its system time grows with what it has to move.
2. The GIL let go: one veerix.rotate, two in a row, and two in two Python
   threads at once (two pictures), each RUNS times in a row; on two free
   cores the last takes about the time of the first.
3. Memory: in a fresh process, the peak resident set of one veerix.rotate
   beyond the picture and the result.
"""
import os
import resource
import statistics
import subprocess
import sys
import threading
import time

import numpy

import veerix


def photo(width, height, seed=1):
    """A deterministic photo-like picture (smooth gradients, hills and
    noise), built band by band so that making it costs little beyond it."""
    pixels = numpy.empty((height, width, 3), dtype=numpy.uint8)
    generator = numpy.random.default_rng(seed)
    x = numpy.arange(width, dtype=numpy.float32)
    for top in range(0, height, 256):
        y = numpy.arange(top, min(top + 256, height), dtype=numpy.float32)[:, None]
        hills = numpy.sin(x / 311.0) * numpy.cos(y / 203.0)
        band = pixels[top:top + len(y)]
        band[..., 0] = 30 + 85 * (1 + hills) + y * (20.0 / height)
        band[..., 1] = 60 + 60 * (1 + numpy.sin((x + y) / 97.0))
        band[..., 2] = 30 + 100 * (x / width) + 50 * (1 - hills)
        band += generator.integers(0, 24, size=band.shape, dtype=numpy.uint8)
    return pixels


def seconds(call):
    """Wall, user and system seconds of one call."""
    before = resource.getrusage(resource.RUSAGE_SELF)
    started = time.perf_counter()
    call()
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_SELF)
    return wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime


def status_bytes(field):
    """A size from /proc/self/status: VmRSS now, VmHWM the peak (of this
    process's own memory: getrusage's ru_maxrss would keep the peak of the
    parent that forked it)."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no %s in /proc/self/status" % field)


def compare(pixels, degrees, runs, interleave):
    import cv2
    from PIL import Image

    height, width, _ = pixels.shape
    canvas_width, canvas_height = veerix.canvas_size(width, height, degrees)
    cv2.setNumThreads(1)
    # About the picture's centre, then its centre onto the canvas's.
    matrix = cv2.getRotationMatrix2D(((width - 1) / 2.0, (height - 1) / 2.0), degrees, 1.0)
    matrix[0, 2] += (canvas_width - width) / 2.0
    matrix[1, 2] += (canvas_height - height) / 2.0
    image = Image.fromarray(pixels)
    tools = [
        ("veerix.rotate (mode 1)", lambda: veerix.rotate(pixels, degrees, mode=1, threads=1)),
        ("cv2.warpAffine INTER_LINEAR", lambda: cv2.warpAffine(pixels, matrix, (canvas_width, canvas_height),
                                                              flags=cv2.INTER_LINEAR,
                                                              borderMode=cv2.BORDER_CONSTANT, borderValue=(0, 0, 0))),
        ("PIL rotate BILINEAR expand", lambda: image.rotate(degrees, resample=Image.BILINEAR, expand=True)),
    ]
    shapes = {}
    for name, call in tools:  # untimed: the canvases, and a warm-up
        call()
        result = call()
        shapes[name] = "%d x %d" % (result.size if isinstance(result, Image.Image) else result.shape[1::-1])
        del result
    times = {name: [] for name, _ in tools}
    if interleave:
        for round_ in range(runs):
            for index in range(len(tools)):
                name, call = tools[(round_ + index) % len(tools)]
                times[name].append(seconds(call))
    else:
        for name, call in tools:
            times[name] = [seconds(call) for _ in range(runs)]
    print("%d x %d (%.1f MP), %s degrees, one thread, median of %d%s (numpy %s, OpenCV %s, Pillow %s, Python %s)"
          % (width, height, width * height / 1e6, degrees, runs, ", interleaved" if interleave else " in a row",
             numpy.__version__, cv2.__version__,
             Image.__version__, sys.version.split()[0]))
    # user s and system s: the medians of the process's processor time in
    # each call; system time is mostly the kernel handing out fresh zeroed
    # pages for the results, which varies with the machine's memory.
    print("%-30s %12s %9s %9s %9s %9s %9s %10s" % ("tool", "canvas", "median s", "min s", "spread", "user s",
                                                   "system s", "vs veerix"))
    base = statistics.median(wall for wall, _, _ in times[tools[0][0]])
    for name, _ in tools:
        walls = [wall for wall, _, _ in times[name]]
        median = statistics.median(walls)
        print("%-30s %12s %9.3f %9.3f %8.0f%% %9.3f %9.3f %9.2fx"
              % (name, shapes[name], median, min(walls), 100 * (max(walls) - min(walls)) / median,
                 statistics.median(user for _, user, _ in times[name]),
                 statistics.median(system for _, _, system in times[name]), median / base))


def threads(pixels, degrees, runs):
    other = pixels[::-1].copy()  # a second picture of its own

    def one():
        veerix.rotate(pixels, degrees, threads=1)

    def two_in_a_row():
        veerix.rotate(pixels, degrees, threads=1)
        veerix.rotate(other, degrees, threads=1)

    def two_at_once():
        workers = [threading.Thread(target=veerix.rotate, args=(picture, degrees), kwargs=dict(threads=1))
                   for picture in (pixels, other)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    ways = [("one rotation", one), ("two in a row, one thread", two_in_a_row),
            ("two in two Python threads", two_at_once)]
    times = {}
    for name, call in ways:  # each after a warm-up of its own, which leaves its memory to the next calls
        call()
        times[name] = [seconds(call) for _ in range(runs)]
    print("\nThe GIL let go: %d processors usable, median of %d" % (len(os.sched_getaffinity(0)), runs))
    print("%-30s %9s %9s %9s %9s" % ("", "median s", "user s", "system s", "vs one"))
    base = statistics.median(wall for wall, _, _ in times["one rotation"])
    for name, _ in ways:
        median = statistics.median(wall for wall, _, _ in times[name])
        print("%-30s %9.3f %9.3f %9.3f %8.2fx" % (name, median, statistics.median(user for _, user, _ in times[name]),
                                                  statistics.median(system for _, _, system in times[name]),
                                                  median / base))


def memory(width, height, degrees):
    pixels = photo(width, height)
    # The peak from here on: Linux resets VmHWM to the resident set when
    # told so, which leaves the making of the picture out.
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    before = status_bytes("VmRSS")
    turned = veerix.rotate(pixels, degrees, threads=1)
    peak = status_bytes("VmHWM")
    extra = peak - before - turned.nbytes
    print("\nMemory (a fresh process): resident before the call %.1f MiB (the picture %.1f MiB), peak %.1f MiB, "
          "result %.1f MiB: %.1f MiB beyond the two" % (before / 2**20, pixels.nbytes / 2**20, peak / 2**20,
                                                        turned.nbytes / 2**20, extra / 2**20))


def main():
    arguments = sys.argv[1:]
    if arguments[:1] == ["--memory"]:
        memory(int(arguments[1]), int(arguments[2]), float(arguments[3]))
        return
    width, height = (int(arguments[0]), int(arguments[1])) if len(arguments) >= 2 else (8000, 6000)
    degrees = float(os.environ.get("ANGLE", "30"))
    runs = int(os.environ.get("RUNS", "5"))
    pixels = photo(width, height)
    compare(pixels, degrees, runs, os.environ.get("INTERLEAVE") == "1")
    threads(pixels, degrees, runs)
    subprocess.run([sys.executable, __file__, "--memory", str(width), str(height), str(degrees)], check=True)


if __name__ == "__main__":
    main()
