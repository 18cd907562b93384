"""The pip build of the Python module (pyproject.toml has its metadata): the
module's own files, and libveerix.so.2, built by CMake in build/pip (release,
no tests, no benchmarks) and copied into the package, where the module looks
for it after VEERIX_LIBRARY and before the system's.

VEERIX_PIP_BUILD_DIR names another CMake build folder, CMAKE another cmake;
CMAKE_BUILD_PARALLEL_LEVEL limits the build's jobs (one per processor
otherwise)."""
import os
import re
import subprocess

from setuptools import setup
from setuptools.command.build_py import build_py

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:  # setuptools before 70.1 has it from the wheel package
    from wheel.bdist_wheel import bdist_wheel

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version from its one home, project() in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        found = re.search(r"^project\(Veerix VERSION ([0-9.]+)", file.read(), re.MULTILINE)
    if found is None:
        raise RuntimeError("CMakeLists.txt has no project(Veerix VERSION ...)")
    return found.group(1)


SONAME = "libveerix.so.%s" % project_version().split(".")[0]


class build_py_with_library(build_py):
    def run(self):
        super().run()
        build = os.environ.get("VEERIX_PIP_BUILD_DIR") or os.path.join(ROOT, "build", "pip")
        cmake = os.environ.get("CMAKE") or "cmake"
        subprocess.run([cmake, "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DVEERIX_TESTS=OFF",
                        "-DVEERIX_BENCH=OFF"], check=True)
        jobs = [] if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") else [str(os.cpu_count() or 1)]
        subprocess.run([cmake, "--build", build, "--target", "veerix_python_library", "--parallel", *jobs],
                       check=True)
        package = os.path.join(self.build_lib, "veerix")
        self.mkpath(package)
        self.copy_file(os.path.join(build, "python", "stage", SONAME), os.path.join(package, SONAME))


class platform_wheel(bdist_wheel):
    """A wheel for this machine's processor and C library, yet for any
    Python 3: the module is pure Python, the library is called through its C
    ABI."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        return ("py3", "none", super().get_tag()[2])


setup(version=project_version(), cmdclass={"build_py": build_py_with_library, "bdist_wheel": platform_wheel})
