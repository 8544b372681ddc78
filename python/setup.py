"""pip install --no-build-isolation ./python (or pip wheel, for a wheel): the extension built by CMake against the
engine of the project above (its CMakeLists.txt with -DSTUDY_PYTHON=ON, which adds
python/CMakeLists.txt), with the interpreter that runs pip, and the pure Python package
around it. Nothing is downloaded. SUBSAMPLE_JOBS sets the compile jobs (default 3)."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("SUBSAMPLE_JOBS", "3")
        subprocess.run(["cmake", "-S", str(HERE.parent), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DSTUDY_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_subsample", "-j", jobs], check=True)
        built = sorted((build / "python" / "subsample").glob("_subsample*.so"))
        if not built:
            raise RuntimeError(f"the build left no _subsample module in {build / 'python' / 'subsample'}")
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


VERSION = re.search(r'^__version__ = "([^"]+)"', (HERE / "subsample" / "__init__.py").read_text(), re.M)[1]

setup(
    name="subsample",
    version=VERSION,
    description="Subsampling estimators for linear regression and GLMs on big data",
    license="MIT",
    license_files=["LICENSE"],
    packages=["subsample"],
    package_data={"subsample": ["py.typed"]},
    ext_modules=[CMakeExtension("subsample._subsample")],
    cmdclass={"build_ext": BuildWithCMake},
    python_requires=">=3.9",
    install_requires=["numpy", "pandas"],
    extras_require={"formulas": ["patsy"], "plots": ["matplotlib"]},
    zip_safe=False,
)
