"""A C-contiguous float64 array is read where it stands: a fit of 10^6 x 50 adds no
copy of it to the process's peak memory, where a Fortran-ordered one adds one."""

import subprocess
import sys
import textwrap

import pytest

ROWS, COLUMNS = 1_000_000, 50
ARRAY_MB = ROWS * COLUMNS * 8 / 2**20


def peak_growth_mb(order, method):
    """The growth of the peak resident memory of a fresh interpreter across one fit of
    a 10^6 x 50 array of `order`, the array made before."""
    child = textwrap.dedent(f"""
        import resource
        import numpy as np
        import subsample
        rng = np.random.default_rng(1)
        if "{order}" == "C":
            X = rng.standard_normal(({ROWS}, {COLUMNS}))
        else:
            X = rng.standard_normal(({COLUMNS}, {ROWS})).T
        y = X[:, 0] + X[:, 1] + rng.standard_normal({ROWS})
        subsample.fit(X[:2000], y[:2000], "{method}", k=1000, seed=1)  # the module's own pages
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        subsample.fit(X, y, "{method}", k=5000, seed=1)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024)
    """)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return float(done.stdout.split()[-1])


@pytest.mark.parametrize("method", ["OSMAC_A", "full"])
def test_a_c_contiguous_array_is_not_copied(method):
    assert peak_growth_mb("C", method) < ARRAY_MB / 8


def test_a_fortran_ordered_array_is_copied_once():
    growth = peak_growth_mb("F", "OSMAC_A")
    assert ARRAY_MB * 0.9 < growth < ARRAY_MB * 1.5
