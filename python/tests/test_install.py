"""pip wheel --no-build-isolation of python/, installed into a fresh virtual
environment with the system's site packages, without the network (no package index):
the wheel carries the license and the type marker, and the installed module passes
the tests from anywhere."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1]


def test_the_wheel_installs_offline_into_a_fresh_virtual_environment_and_passes_the_tests(tmp_path):
    pytest.importorskip("setuptools", reason="python3-setuptools is not installed")
    pytest.importorskip("wheel", reason="python3-wheel is not installed")
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], capture_output=True,
                          text=True)
    if made.returncode != 0:
        pytest.skip(f"no virtual environment (python3-venv): {made.stdout.strip()} {made.stderr.strip()}")
    env = {name: value for name, value in os.environ.items() if not name.startswith(("PYTHON", "PIP_"))}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", SUBSAMPLE_JOBS="3")
    python = venv / "bin" / "python"
    wheels = tmp_path / "wheels"
    done = subprocess.run([python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-index", "-w",
                           wheels, PACKAGE], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    (wheel,) = wheels.glob("subsample-*.whl")
    done = subprocess.run([python, "-m", "pip", "install", "--no-index", wheel], env=env, capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    check = ("import importlib.metadata as m, pathlib, subsample; d = m.distribution('subsample'); "
             "print(subsample.__file__, d.version == subsample.__version__, d.metadata['License'], "
             "any(f.name == 'LICENSE' for f in d.files), (pathlib.Path(subsample.__file__).parent / 'py.typed').exists())")
    done = subprocess.run([python, "-c", check], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    where, *facts = done.stdout.split()
    assert Path(where).is_relative_to(venv) and facts == ["True", "MIT", "True", "True"]
    done = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--rootdir", tmp_path, "--ignore",
                           Path(__file__), PACKAGE / "tests"], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
