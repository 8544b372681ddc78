"""study(), summarize() and plot(): the study over cells, as subsample_study runs it."""

from __future__ import annotations

import os
import sys
import warnings
from typing import Any, Callable, Optional, Union

import numpy as np
import pandas as pd

from . import _subsample
from ._arguments import choice, flag, level_of, one_string, positive_number, python_wording, seed_of, strings, \
    whole_number, whole_numbers
from ._fit import SubsampleWarning, checked_family, predictor_columns, response_values
from ._reading import file_settings


class _ProgressBar:
    """A bar of the replications done on standard error."""

    def __init__(self, stream=None):
        self.stream = stream or sys.stderr
        self.shown = False

    def __call__(self, done, total):
        width = 40
        filled = width * done // max(total, 1)
        self.stream.write(f"\r[{'#' * filled}{' ' * (width - filled)}] {done}/{total} replications")
        self.stream.flush()
        self.shown = True

    def close(self):
        if self.shown:
            self.stream.write("\n")
            self.stream.flush()


def _path(file):
    if not isinstance(file, (str, os.PathLike)):
        raise TypeError(f"file must be a file's path, not {type(file).__name__}")
    return os.fspath(file)


def _numbers(values):
    return None if values is None else [float(v) for v in values]


def study(formula=None, data=None, X=None, y=None, design=None, rows=None, predictors=None, file=None, response=None,
          use=None, missing="error", na=None, separator=None, header=None, decimal=None, train=None, k=None,
          reps=None, methods=None, seed=None, threads=None, level=0.95, errors=None, noise="once",
          ties="all", family="gaussian", epsilon=None, maxit=None, memory_limit=None,
          progress: Union[bool, Callable[[int, int], Any]] = False) -> pd.DataFrame:
    """Runs the study over cells of subsample_study, its options under these names.

    The data: a formula on a DataFrame (data), arrays X and y, a design (design with
    rows and predictors), or a file (file, with response, use, missing, na, separator,
    header and decimal as read_csv takes them); without any, the study's data/data.txt.
    The sizes: train, k (one or several), reps; methods (names of subsample.methods(),
    or "all"); seed fixes every random choice. errors: "ordinary" or "robust"; None
    (the default) is ordinary for least squares and robust (the sandwich) under a
    family fitted by IRLS, as subsample_study's. progress=True shows a bar of the
    replications done on standard error once the study has run a second; a function
    is called with the replications done and all there are instead. Ctrl-C stops the
    study after the replications in flight and raises KeyboardInterrupt. Returns a DataFrame of the rows of
    subsample_study's --csv, one per cell, replication and method; its attrs hold the
    level, what the methods said (messages) and the lines about fits of more rows than
    k (more_rows), which are also warned."""
    given = sum(part is not None for part in (formula, X, design, file))
    if given > 1:
        raise ValueError("give the data once: as a formula and data, as X and y, as a design or as a file")
    if formula is None and data is not None:
        raise ValueError("data is the DataFrame of a formula; give formula too (or X and y)")
    if (X is None) != (y is None):
        raise ValueError("give X and y together")
    columns = names = None
    intercept = "const"
    if formula is not None:
        if data is None:
            raise ValueError("a formula needs data, a DataFrame")
        from ._formulas import design_of

        y, columns, names, _, _ = design_of(formula, data)
        y = response_values(y)
        intercept = "Intercept"
    elif X is not None:
        columns, names, _ = predictor_columns(X)
        y = response_values(y)
    file_given = file_settings(response, use, missing, na, separator, header, decimal)
    if file is None and (len(file_given) > 1 or missing != "error"):
        raise ValueError(f"{', '.join(n for n in file_given if n != 'missing')} choose the columns of a file; "
                         "give them with file")
    if rows is not None and design is None:
        raise ValueError("rows is the size of a generated data set; give design too")
    level = level_of(level)
    family = checked_family(family)
    settings = {
        "file": None if file is None else [_path(file)],
        "design": None if design is None else [one_string(design, "design")],
        "rows": _numbers(whole_numbers(rows, "rows")),
        "predictors": _numbers(whole_numbers(predictors, "predictors")),
        "train": _numbers(whole_numbers(train, "train")),
        "k": _numbers(whole_numbers(k, "k")),
        "reps": _numbers(whole_numbers(reps, "reps")),
        "methods": strings(methods, "methods"),
        "seed": None if seed is None else [float(seed_of(seed))],
        "threads": _numbers(whole_numbers(threads, "threads")),
        "level": [level],
        "errors": None if errors is None else [choice(errors, "errors", ("ordinary", "robust"))],
        "noise": [choice(noise, "noise", ("once", "each", "none"))],
        "ties": [choice(ties, "ties", ("all", "exact"))],
        "family": None if family == "gaussian" else [family],
        "epsilon": None if epsilon is None else [positive_number(epsilon, "epsilon")],
        "maxit": _numbers(whole_numbers(maxit, "maxit")),
        "memory_limit": None if memory_limit is None else [float(whole_number(memory_limit, "memory_limit"))],
    }
    if file is not None:
        settings.update(file_given)
    settings = {name: value for name, value in settings.items() if value is not None}
    if callable(progress):
        bar = progress
    elif flag(progress, "progress"):
        bar = _ProgressBar()
    else:
        bar = None
    try:
        ran = _subsample.study(settings, columns, y, names or [], bar)
    finally:
        if isinstance(bar, _ProgressBar):
            bar.close()
    messages = python_wording(ran["messages"])
    if ran["status"] != 0:
        raise ValueError(messages)
    more_rows = python_wording(ran["more_rows"])
    for text in (messages, more_rows):
        if text:
            warnings.warn(text, SubsampleWarning, stacklevel=2)
    frame = pd.DataFrame(ran["columns"])
    if names is None and len(ran["predictor_names"]) == len(coefficient_suffixes(frame)) - 1:
        names = list(ran["predictor_names"])  # the file's columns, or the design's
    frame = named_by_coefficient(frame, None if names is None else [intercept] + names)
    frame.attrs.update(level=level, messages=messages, more_rows=more_rows)
    return frame


# The columns of a study's rows a coefficient each, and the one a replication.
_BY_COEFFICIENT = ("est_", "err_", "se_")


def named_by_coefficient(frame, coefficients):
    """The study's rows with the columns of each coefficient named by it ("err_const",
    "err_distance"; by number where the data's columns have no names) and the seed a
    whole number."""
    if coefficients is not None:
        frame = frame.rename(columns={f"{prefix}{j}": f"{prefix}{name}" for prefix in _BY_COEFFICIENT
                                      for j, name in enumerate(coefficients)})
    for name in ("seed", "fit_seed"):
        if name in frame.columns and np.issubdtype(frame[name].dtype, np.floating):
            values = frame[name]
            frame[name] = values.astype(np.int64) if values.notna().all() else values.astype("Int64")
    return frame


def coefficient_suffixes(rows):
    """The coefficients of a study's rows, in order, by their err_ columns."""
    return [name[len("err_"):] for name in rows.columns if name.startswith("err_")]


# The columns of a study's rows that its summary reads.
_NEEDED = ("rows", "train", "k", "rep", "method", "sq_error", "df", "rows_used", "time_s")


def summarize(rows: pd.DataFrame, level: Optional[float] = None) -> pd.DataFrame:
    """The summary table of a study's rows (study()'s, a subset of them or several
    bound together) by the engine's own summary of a cell, a row per cell and method:
    MSE x 1000 with its Monte-Carlo standard error, its intercept and slopes parts, the
    mean fit time in ms and its ratio to full, the intervals' coverage at `level` (the
    study's by default) and se/sd, and the mean rows the fits used."""
    if not isinstance(rows, pd.DataFrame):
        raise TypeError(f"summarize takes a study's rows, a DataFrame, not {type(rows).__name__}")
    level = level_of(rows.attrs.get("level", 0.95) if level is None else level)
    absent = [name for name in _NEEDED if name not in rows.columns]
    suffixes = coefficient_suffixes(rows) or ["0"]
    absent += [f"{prefix}_{j}" for prefix in ("err", "se") for j in suffixes if f"{prefix}_{j}" not in rows.columns]
    if absent:
        raise ValueError(f"the study has no column{'s' if len(absent) > 1 else ''} {', '.join(absent)}, "
                         "which its summary reads")
    if "noise" in rows.columns and rows["noise"].nunique() > 1:
        raise ValueError("the rows come from studies of the noise modes " + " and ".join(rows["noise"].unique()))

    def whole(name):
        values = rows[name].to_numpy()
        if not np.issubdtype(values.dtype, np.number) or np.any(np.isnan(values.astype(float))) or \
                np.any(values != np.round(values)):
            raise ValueError(f"column {name} of the study must hold whole numbers")
        return values.astype(np.int64)

    def number(name):
        values = rows[name].to_numpy()
        if not np.issubdtype(values.dtype, np.number):
            raise ValueError(f"column {name} of the study must be numeric, not {values.dtype}")
        return values.astype(np.float64)

    columns = {name: whole(name) for name in ("rows", "train", "k", "rep", "rows_used")}
    columns.update({name: number(name) for name in ("sq_error", "df", "time_s")})
    columns["method"] = [str(m) for m in rows["method"]]
    columns["err"] = [number(f"err_{j}") for j in suffixes]
    columns["se"] = [number(f"se_{j}") for j in suffixes]
    table = _subsample.summarize(columns, level)
    return pd.DataFrame(table)


def plot(rows: pd.DataFrame, ax: Any = None, path: Any = None) -> Any:
    """MSE x 1000 against k, log-log, with bars of +-2 standard errors, a line a method
    (and data set), with matplotlib. `rows` is a study's rows or their summary; `ax`
    the axes to draw on (a new figure's by default); `path` a file the figure is saved
    to. Returns the axes. A point a log axis cannot show (an MSE that is NaN, infinite
    or 0) is left out and warned."""
    try:
        import matplotlib.pyplot as plt
    except ImportError:
        raise ImportError("plot needs matplotlib (Debian python3-matplotlib)") from None
    table = rows if "mse_x1000" in getattr(rows, "columns", ()) else summarize(rows)
    if ax is None:
        _, ax = plt.subplots(figsize=(7, 5))
    several = table["rows"].nunique() > 1
    left_out = []
    for (n, method), part in table.groupby(["rows", "method"], sort=False):
        part = part.sort_values("k")
        mse = part["mse_x1000"].to_numpy(dtype=float)
        se = part["se_x1000"].to_numpy(dtype=float)
        shown = np.isfinite(mse) & (mse > 0)
        left_out += [f"{method} at k = {kk}" for kk in part["k"].to_numpy()[~shown]]
        label = f"{method}, {n} rows" if several else method
        lower = np.where(np.isfinite(se), np.minimum(2 * se, mse * (1 - 1e-9)), 0.0)
        upper = np.where(np.isfinite(se), 2 * se, 0.0)
        ax.errorbar(part["k"].to_numpy()[shown], mse[shown], yerr=[lower[shown], upper[shown]], marker="o",
                    capsize=3, label=label)
    if left_out:
        warnings.warn("not shown on the log axis (MSE NaN, infinite or 0): " + ", ".join(left_out), SubsampleWarning,
                      stacklevel=2)
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("k")
    ax.set_ylabel("MSE x 1000")
    ax.legend(fontsize="small")
    if path is not None:
        ax.figure.savefig(path)
    return ax
