"""Which library the module loads: VEERIX_LIBRARY, else the copy bundled in
the package, else the system's by its SONAME; and its version."""
import os
import shutil
import subprocess
import sys

import veerix
from veerix import _library

PACKAGE = os.path.dirname(veerix.__file__)


def python(code, **environment):
    """Runs code in a fresh Python with the given environment changes (None
    removes a variable)."""
    env = dict(os.environ)
    for name, value in environment.items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True)


def test_version_is_the_librarys():
    assert veerix.__version__ == os.environ["VEERIX_VERSION"]
    assert veerix.__version__ == _library.lib.veerix_version().decode()


def test_library_named_by_veerix_library():
    assert os.path.samefile(_library.path, os.environ["VEERIX_LIBRARY"])
    done = python("import veerix", VEERIX_LIBRARY="/nonexistent/libveerix.so.2")
    assert done.returncode == 1
    assert "ImportError: veerix cannot load /nonexistent/libveerix.so.2 (VEERIX_LIBRARY)" in done.stderr


def test_bundled_copy_comes_next(tmp_path):
    # The package as pip installs it: the module with the library beside it.
    shutil.copytree(PACKAGE, tmp_path / "veerix", ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    shutil.copy(os.environ["VEERIX_LIBRARY"], tmp_path / "veerix" / _library.SONAME)
    done = python("import numpy, veerix; print(veerix._library.path); "
                  "print(veerix.rotate(numpy.zeros((2, 3, 3), numpy.uint8), 90).shape)",
                  VEERIX_LIBRARY=None, PYTHONPATH=str(tmp_path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == [str(tmp_path / "veerix" / _library.SONAME), "(3, 2, 3)"]


def test_system_library_by_soname_last(tmp_path):
    shutil.copytree(PACKAGE, tmp_path / "veerix", ignore=shutil.ignore_patterns("__pycache__", "*.so*"))
    done = python("import veerix; print(veerix._library.path, veerix.__version__)",
                  VEERIX_LIBRARY=None, PYTHONPATH=str(tmp_path))
    # Asked in a fresh process: this one has the build's library loaded,
    # which the dynamic loader would hand out for its SONAME.
    system_has_one = python("import ctypes; ctypes.CDLL(%r)" % _library.SONAME, VEERIX_LIBRARY=None).returncode == 0
    if not system_has_one:
        assert done.returncode == 1
        assert "veerix cannot load libveerix.so.2 (the system's library)" in done.stderr
    else:
        assert done.returncode == 0, done.stderr
        assert done.stdout.split()[0] == _library.SONAME
