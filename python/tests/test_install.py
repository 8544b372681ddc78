"""pip install --no-build-isolation of python/ into a fresh virtual environment with
the system's site packages, without the network (no package index): the installed
module imports from anywhere and fits."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[1]


def test_pip_installs_the_module_offline_into_a_fresh_virtual_environment(tmp_path):
    pytest.importorskip("setuptools", reason="python3-setuptools is not installed")
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], capture_output=True,
                          text=True)
    if made.returncode != 0:
        pytest.skip(f"no virtual environment (python3-venv): {made.stdout.strip()} {made.stderr.strip()}")
    env = {name: value for name, value in os.environ.items() if not name.startswith(("PYTHON", "PIP_"))}
    env.update(PIP_NO_INDEX="1", PIP_DISABLE_PIP_VERSION_CHECK="1", SUBSAMPLE_JOBS="3")
    python = venv / "bin" / "python"
    done = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", PACKAGE], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    check = ("import numpy as np, subsample; x = np.arange(2000.0).reshape(-1, 1) % 7; "
             "r = subsample.fit(x, 2 * x[:, 0] + 1, 'full'); print(subsample.__file__); print(r.params.iloc[1])")
    done = subprocess.run([python, "-c", check], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    where, slope = done.stdout.split()
    assert Path(where).is_relative_to(venv) and abs(float(slope) - 2) < 1e-9
