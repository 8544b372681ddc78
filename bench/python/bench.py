#!/usr/bin/env python3
"""The Python module beside its peers, warm, each figure the median of RUNS timings
(default 5; pandas 3) inside this process:

  fit full on a 10^6 x 20 C-contiguous array   numpy.linalg.lstsq, statsmodels OLS(y, X).fit()
  fit OSMAC_A, k = 5000, on 10^6 x 50          the call included, against 0.1 s
  read_csv of reader_bench's file (700 MB)     pandas.read_csv
  ols of 8 terms, one C(), on 3 x 10^6 rows    the fit of its design as arrays, against 2 x

numpy and statsmodels are timed in a child process whose environment has neither
OPENBLAS_CORETYPE nor OPENBLAS_L2_SIZE, and the child says which BLAS numpy runs (and
OpenBLAS's kernel, where it is OpenBLAS). A peer that is not installed is skipped with a
word.
Usage: PYTHONPATH=build/python bench/python/bench.py [BUILD_DIR]   (make bench-python)"""

import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

import numpy as np

RUNS = int(os.environ.get("RUNS", "5"))


def median_time(call, runs=RUNS):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def full_fit_data(rows=1_000_000, columns=20, seed=1):
    rng = np.random.default_rng(seed)
    X = rng.standard_normal((rows, columns))
    y = X @ np.linspace(-1, 1, columns) + 1 + rng.standard_normal(rows)
    return X, y


def fit_itself(X, y, method, **settings):
    """The median time of the engine's fit alone, as the result reports it."""
    import subsample

    return statistics.median(subsample.fit(X, y, method, seed=1, **settings).seconds for _ in range(RUNS))


def blas_in_use():
    """The BLAS numpy's linear algebra has loaded, from the process's maps, and
    OpenBLAS's own name of its kernel where it is OpenBLAS."""
    with open("/proc/self/maps") as maps:
        paths = sorted({line.split()[-1] for line in maps if "blas" in line.lower() and "/" in line})
    real = sorted({os.path.realpath(p) for p in paths})
    for path in real:
        if "openblas" in path.lower():
            library = ctypes.CDLL(path)
            library.openblas_get_corename.restype = ctypes.c_char_p
            library.openblas_get_config.restype = ctypes.c_char_p
            return (f"OpenBLAS {library.openblas_get_config().decode()}, kernel "
                    f"{library.openblas_get_corename().decode()} ({path})")
    return f"no OpenBLAS: {', '.join(real) or 'no BLAS library'} (the reference BLAS of Debian's libblas3 is one thread)"


def peers():
    """The child: numpy's and statsmodels' full fits, as JSON."""
    X, y = full_fit_data()
    exog = np.column_stack([np.ones(len(y)), X])
    out = {"numpy": median_time(lambda: np.linalg.lstsq(exog, y, rcond=None))}
    out["blas"] = blas_in_use()
    try:
        import statsmodels.api as sm

        out["statsmodels"] = median_time(lambda: sm.OLS(y, exog).fit())
    except ImportError:
        out["statsmodels"] = None
    print(json.dumps(out))


def row(name, seconds, note=""):
    print(f"{name:<52} {seconds:9.4f} s {note}")


def bench_full(subsample):
    """full on 10^6 x 20, beside numpy and statsmodels without the OpenBLAS variables."""
    X, y = full_fit_data()
    ours = median_time(lambda: subsample.fit(X, y, "full"))
    row("subsample.fit(X, y, 'full'), 10^6 x 20", ours, f"(the fit itself {fit_itself(X, y, 'full'):.4f} s)")
    row("the same with errors='ordinary'", median_time(lambda: subsample.fit(X, y, "full", errors="ordinary")))
    env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    child = subprocess.run([sys.executable, __file__, "--peers"], env=env, capture_output=True, text=True)
    if child.returncode != 0:
        print("numpy and statsmodels: the peer process failed:", child.stderr.strip().splitlines()[-1:])
        return
    timed = json.loads(child.stdout.strip().splitlines()[-1])
    print(f"numpy's BLAS (OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset): {timed['blas']}")
    row("numpy.linalg.lstsq, 10^6 x 21", timed["numpy"], f"ours / numpy = {ours / timed['numpy']:.4f}")
    if timed["statsmodels"] is None:
        print("statsmodels OLS: skipped (no statsmodels for this python3)")
    else:
        row("statsmodels OLS(y, X).fit(), 10^6 x 21", timed["statsmodels"],
            f"ours / statsmodels = {ours / timed['statsmodels']:.4f}")


def bench_osmac(subsample):
    """OSMAC_A with k = 5000 on 10^6 x 50, the call included."""
    X, y = full_fit_data(columns=50, seed=2)
    osmac = median_time(lambda: subsample.fit(X, y, "OSMAC_A", k=5000, seed=1))
    row("subsample.fit(X, y, 'OSMAC_A', k=5000), 10^6 x 50", osmac,
        f"(at most 0.1 s: {osmac / 0.1:.2f} of it; the fit itself {fit_itself(X, y, 'OSMAC_A', k=5000):.4f} s)")


def bench_read(subsample, build):
    """read_csv on reader_bench's file, beside pandas.read_csv."""
    bench = os.path.join(build, "reader_bench")
    if not os.access(bench, os.X_OK):
        print(f"read_csv: skipped ({bench} not built; Google Benchmark is needed)")
        return
    csv = subprocess.run([bench, "--make-data"], capture_output=True, text=True, check=True).stdout.split()[0]
    with open(csv, "rb") as f:  # into the page cache
        while f.read(1 << 24):
            pass
    size = os.path.getsize(csv)
    ours = median_time(lambda: subsample.read_csv(csv))
    row(f"subsample.read_csv, {size / 1e6:.0f} MB", ours, f"{size / ours / 1e9:.2f} GB/s")
    try:
        import pandas
    except ImportError:
        print("pandas.read_csv: skipped (no pandas)")
        return
    theirs = median_time(lambda: pandas.read_csv(csv), runs=min(RUNS, 3))
    row("pandas.read_csv", theirs, f"ours / pandas = {ours / theirs:.4f}")


def flights_frame(rows=3_000_000, seed=4):
    """Flights of a schedule: minutes late against the distance, the hour, the weekday,
    the taxi time and the departure delay."""
    import pandas

    rng = np.random.default_rng(seed)
    frame = pandas.DataFrame({"distance": rng.lognormal(6.5, 0.6, rows), "hour": rng.integers(5, 24, rows),
                              "weekday": rng.integers(1, 8, rows), "taxi": rng.gamma(3.0, 5.0, rows),
                              "dep_delay": rng.normal(10, 20, rows)})
    frame["delay"] = (2 + 0.004 * frame.distance + 0.6 * (frame.hour - 14) + 0.8 * frame.dep_delay
                      + frame.weekday * 0.5 + rng.normal(size=rows) * 10)
    return frame


def bench_formula(subsample):
    """ols of 8 terms with one C() on 3 x 10^6 rows, beside fit() of the same design as
    arrays plus the copy of its columns."""
    try:
        import patsy
    except ImportError:
        print("ols: skipped (no patsy)")
        return
    frame = flights_frame()
    formula = "delay ~ distance + np.log(distance) + hour + I(hour ** 2) + taxi + dep_delay + hour:taxi + C(weekday)"
    runs = min(RUNS, 3)
    ours = median_time(lambda: subsample.ols(formula, frame), runs=runs)
    y, design = patsy.dmatrices(formula, frame, return_type="dataframe")
    X = design.drop(columns="Intercept")
    arrays = median_time(lambda: subsample.fit(X.copy(), y["delay"]), runs=runs)
    row("subsample.ols, 8 terms with C(weekday), 3 x 10^6", ours,
        f"ours / the design's fit and copy = {ours / arrays:.2f} (the aim: at most 2)")
    row("subsample.fit of that design as a DataFrame, with its copy", arrays)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    import subsample

    print(f"{os.cpu_count()} cores; subsample on every one (its default); {RUNS} runs a figure")
    bench_full(subsample)
    bench_osmac(subsample)
    bench_read(subsample, build)
    bench_formula(subsample)


if __name__ == "__main__":
    peers() if sys.argv[1:] == ["--peers"] else main()
