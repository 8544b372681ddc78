"""What the tests share: the programs of the build (SUBSAMPLE_PROGRAMS, which make
test-python sets; without it the comparisons with them are skipped), data sets the
programs and the module both read, and a flights-like CSV."""

import os
import subprocess

import numpy as np
import pandas as pd
import pytest


def program(name):
    folder = os.environ.get("SUBSAMPLE_PROGRAMS", "")
    path = os.path.join(folder, name)
    if not folder or not os.path.exists(path):
        pytest.skip(f"{name} is not built (SUBSAMPLE_PROGRAMS)")
    return path


def run(path, *args):
    done = subprocess.run([path, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr + done.stdout
    return done.stdout


def write_rows(path, y, X):
    """The rows as the programs read them: the response, then the predictors, every
    number in round-trip precision."""
    with open(path, "w") as out:
        for yi, row in zip(y, X):
            out.write(" ".join(repr(float(v)) for v in (yi, *row)) + "\n")
    return path


def read_program_csv(path):
    """A CSV of the programs with every number read back to its own bits."""
    return pd.read_csv(path, float_precision="round_trip", keep_default_na=False, na_values=["NA", ""])


def bits(values):
    return np.asarray(values, dtype=np.float64).view(np.uint64)


@pytest.fixture(scope="session")
def regression_data():
    rng = np.random.default_rng(5)
    n = 3000
    X = np.column_stack([rng.standard_t(3, n), rng.uniform(size=n), rng.normal(size=n)])
    y = X @ [1.0, -1.0, 2.0] + 0.5 + rng.normal(size=n) * (1 + X[:, 1])
    return X, y


@pytest.fixture(scope="session")
def flights_csv(tmp_path_factory):
    """Flights of a schedule: the minutes late against the distance, the hour of
    departure and the weekday, unequal variances, as a CSV with a header."""
    rng = np.random.default_rng(3)
    n = 20000
    distance = rng.lognormal(6.5, 0.6, n)
    hour = rng.integers(5, 24, n)
    weekday = rng.integers(1, 8, n)
    delay = 2 + 0.004 * distance + 0.6 * (hour - 14) + np.array([0, 1, 3, 2, 4, -1, -2, 0.5])[weekday] \
        + rng.normal(size=n) * (5 + 0.002 * distance)
    frame = pd.DataFrame({"delay": delay, "distance": distance, "hour": hour, "weekday": weekday})
    path = tmp_path_factory.mktemp("flights") / "flights.csv"
    frame.to_csv(path, index=False, float_format="%.17g")
    return path
