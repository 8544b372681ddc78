"""fit(): one method on a data set's own responses."""

from __future__ import annotations

import functools
import sys
import time
import warnings
from typing import Any, Optional, Sequence

import numpy as np
import pandas as pd

from . import _subsample
from ._arguments import choice, flag, level_of, positive_number, python_wording, seed_of, whole_number
from ._results import FitResult, OwnData, offset_of


class SubsampleWarning(UserWarning):
    """What a method says of its fit or a study of its cells."""


class SeparationWarning(SubsampleWarning):
    """A binomial fit's rows are separated: some coefficients are not identified (infinite, no errors)."""


def warn_separation(fields, method):
    """Warns of a separated fit with its own class."""
    if fields.get("separation"):
        warnings.warn(f"{method}: {fields['separation']}", SeparationWarning, stacklevel=caller_level())


# The engine's settings as fit() names them.
FIT_NAMES = {"methods": "method"}

SEEDS = 2**32  # the seeds the command line's --seed takes, 0 .. 2^32 - 1


@functools.lru_cache(maxsize=None)
def _method_rows() -> dict:
    table = _subsample.method_table()
    return {name.lower(): (name, minimum_k) for name, minimum_k in zip(table["name"], table["minimum_k"])}


def method_name(method: str) -> str:
    """A method as the table prints it, its name taken in any case ("osmac_a")."""
    if not isinstance(method, str):
        raise TypeError(f"method must be a method's name, such as 'OSMAC_A' (see subsample.methods()), "
                        f"not {type(method).__name__}")
    found = _method_rows().get(method.lower())
    return found[0] if found else method


def takes_k(method: str) -> bool:
    """Whether the method fits k rows (or sketch rows) of its own choice."""
    found = _method_rows().get(method.lower())
    return found is None or found[1] is not None


def family_name(family: Any) -> str:
    """A family as the engine names it: a name in any case ("Binomial"), or a
    statsmodels family with its canonical link (sm.families.Binomial())."""
    table = _subsample.family_table()
    links = dict(zip(table["name"], table["link"]))
    supported = ", ".join(map(repr, table["name"]))
    if isinstance(family, str):
        return family.lower() if family.lower() in links else family
    kind = type(family).__name__.lower()
    link = getattr(family, "link", None)
    if link is None or not hasattr(family, "variance"):
        raise TypeError(f"family must be a family's name ({supported}) or a statsmodels family, "
                        f"not {type(family).__name__}")
    if kind not in links:
        raise ValueError(f"family: statsmodels' {type(family).__name__} family is not fitted here; the families "
                         f"are {supported}, each with its canonical link")
    if type(link).__name__.lower() != links[kind]:
        raise ValueError(f"family: the {kind} family is fitted with its {links[kind]} link only, "
                         f"not {type(link).__name__}")
    return kind


def checked_family(family: Any) -> str:
    name = family_name(family)
    known = _subsample.family_table()["name"]
    if name not in known:
        raise ValueError(f"family must be one of {', '.join(map(repr, known))}, not {name!r}")
    return name


def _all_ones(values: Any) -> bool:
    """Whether a column is all ones, its first value looked at first."""
    values = np.asarray(values)
    if values.size == 0 or values.dtype.kind not in "fiub" or values[0] != 1:
        return False
    return bool(np.all(values == 1))


def predictor_columns(X: Any):
    """X as the extension reads it, with the names of its columns and the name of the
    intercept: a two-dimensional numpy array as it is, a DataFrame as its columns
    (each a view of its block where pandas holds numbers), anything else through
    numpy.asarray. A column of ones that sm.add_constant put there (a DataFrame's
    "const", an array's first) is the intercept, which every method fits itself."""
    intercept = "const"
    if isinstance(X, pd.Series):
        X = X.to_frame()
    if isinstance(X, pd.DataFrame):
        if "const" in X.columns and X.shape[1] > 1 and _all_ones(X["const"]):
            X = X.drop(columns="const")
        columns = []
        for name, column in X.items():
            dtype = column.dtype
            if isinstance(dtype, pd.CategoricalDtype):
                raise TypeError(f"X: column '{name}' is categorical; code it with a formula (subsample.ols)")
            if isinstance(dtype, np.dtype):
                values = column.to_numpy()
            elif pd.api.types.is_numeric_dtype(dtype) or pd.api.types.is_bool_dtype(dtype):
                values = column.to_numpy(dtype=np.float64, na_value=np.nan)
            else:
                raise TypeError(f"X: column '{name}' holds values of type {dtype}; give numbers")
            columns.append(values)
        shape = X.shape
        named = [str(name) for name in X.columns]
    else:
        columns = X if isinstance(X, np.ndarray) else np.asarray(X)
        if columns.ndim == 1:
            columns = columns.reshape(-1, 1)
        if columns.ndim != 2:
            raise ValueError(f"X must be two-dimensional, rows by columns, not of shape {columns.shape}")
        if columns.shape[1] > 1 and _all_ones(columns[:, 0]):
            columns = columns[:, 1:]
        shape = columns.shape
        named = [f"x{j + 1}" for j in range(shape[1])]
    if shape[1] == 0:
        raise ValueError("X has no columns: a fit needs at least one predictor")
    if shape[0] == 0:
        raise ValueError("X has no rows to fit")
    return columns, named, intercept


def response_values(y: Any, what: str = "y") -> np.ndarray:
    """y as one-dimensional numbers: a Series, a one-column DataFrame or an array."""
    if isinstance(y, pd.DataFrame):
        if y.shape[1] != 1:
            raise ValueError(f"{what} must be one column, not {y.shape[1]}")
        y = y.iloc[:, 0]
    if isinstance(y, pd.Series):
        if not isinstance(y.dtype, np.dtype):
            y = y.to_numpy(dtype=np.float64, na_value=np.nan)
        else:
            y = y.to_numpy()
    values = np.asarray(y)
    if values.ndim == 2 and values.shape[1] == 1:
        values = values[:, 0]
    if values.ndim != 1:
        raise ValueError(f"{what} must be one-dimensional, not of shape {values.shape}")
    return values


def aligned_index(**given: Any) -> Optional[pd.Index]:
    """The index of the pandas among the data (exog, endog, offset...), which must be
    one: misaligned indexes are refused with statsmodels' words, not paired by
    position. None when no datum is pandas."""
    indexed = [(name, value.index) for name, value in given.items() if isinstance(value, (pd.Series, pd.DataFrame))]
    if not indexed:
        return None
    first_name, first = indexed[0]
    for name, index in indexed[1:]:
        if not index.equals(first):
            raise ValueError(f"The indices for {first_name} and {name} are not aligned: pandas data are paired by "
                             "their index (reindex one by the other, or give arrays to pair them by position)")
    return first


def fit_settings(method, k, seed, errors, threads, ties, family, epsilon, maxit, level) -> dict:
    return {
        "method": method_name(method) if method is not None else None,
        "k": whole_number(k, "k"),
        "seed": seed_of(seed),
        "robust": choice(errors, "errors", ("robust", "ordinary")) == "robust",
        "threads": whole_number(threads, "threads"),
        "exact_ties": choice(ties, "ties", ("exact", "all")) == "exact",
        "family": checked_family(family),
        "epsilon": positive_number(epsilon, "epsilon"),
        "maxit": whole_number(maxit, "maxit"),
        "level": level_of(level),
    }


def _first_not_finite(columns: Any, names: Sequence[str]):
    """Where the first value that is not finite stands: (row, column's name, value)."""
    listed = [columns[:, j] for j in range(columns.shape[1])] if isinstance(columns, np.ndarray) else columns
    first = None
    for name, column in zip(names, listed):
        values = np.asarray(column)
        if values.dtype.kind != "f":
            continue
        bad = ~np.isfinite(values)
        if bad.any():
            row = int(np.argmax(bad))
            if first is None or row < first[0]:
                first = (row, name, values[row])
    return first


def _located(problem: str, columns: Any, names: Sequence[str], y: np.ndarray, index: Optional[pd.Index]) -> str:
    """The engine's words of values that are not finite, with the first one's row
    (its position from 0, and its index label) and column."""
    if problem.startswith("NA/NaN/Inf in the predictors"):
        found = _first_not_finite(columns, names)
        what = "X"
    elif problem.startswith("NA/NaN/Inf in the response"):
        found = _first_not_finite([y], ["y"])
        what = None
    else:
        return problem
    if found is None:
        return problem
    row, name, value = found
    label = "" if index is None else f" (index {index[row]!r})"
    place = f"column '{name}'" if what else "y"
    return f"{problem}: {place} is {value!r} at row {row}{label}"


def caller_level() -> int:
    """The stack level of the first caller outside the module, for the warnings of a
    fit however many of the module's functions led to it."""
    level, frame = 1, sys._getframe(1)
    while frame is not None and frame.f_globals.get("__name__", "").startswith("subsample."):
        frame, level = frame.f_back, level + 1
    return level


def run_fit(columns, names, y, settings, offset, intercept, index=None, use_t=None, endog_name="y", formula=None,
            design_info=None, frame=None, dropped_rows=0):
    """The engine's fit, its refusals raised and what the method says warned."""
    method = settings["method"]
    if method is None:
        raise TypeError("method must be a method's name, such as 'OSMAC_A' (see subsample.methods())")
    n, p = len(y), len(names)
    k = settings["k"]
    seed_from_clock = False
    if takes_k(method):
        if k is None and _subsample.default_k(n, p) >= n:
            raise ValueError(f"{method}: the default k, 20 rows a coefficient and at least 1000, is not fewer "
                             f"than the {n} rows; give k below {n}, or method='full' to fit them all")
        if k is not None and k == n:
            raise ValueError(f"{method}: k {k} is all the {n} rows; give k below {n}, or method='full' to fit them all")
        if settings["seed"] is None:
            settings = dict(settings, seed=time.time_ns() % SEEDS)
            seed_from_clock = True
    elif k is not None:
        warnings.warn(f"k is not used by {method}, which fits every row", SubsampleWarning, stacklevel=caller_level())
        settings = dict(settings, k=None)
    fit = _subsample.fit(columns, y, names, settings, offset, FIT_NAMES)
    if fit.refused:
        raise ValueError(_located(fit.refused, columns, names, y, index))
    data = OwnData(columns, y, None if offset is None else np.asarray(offset, dtype=np.float64), index)
    result = FitResult(fit.fields(), method, [intercept] + names, data, family=settings["family"],
                       level=settings["level"], use_t=use_t, seed=settings["seed"] if takes_k(method) else None,
                       seed_from_clock=seed_from_clock, endog_name=endog_name, formula=formula,
                       design_info=design_info, frame=frame, dropped_rows=dropped_rows)
    if result.more_rows:
        warnings.warn(python_wording(result.more_rows, FIT_NAMES), SubsampleWarning, stacklevel=caller_level())
    if result.problem:
        warnings.warn(f"{method}: {result.problem}", SubsampleWarning, stacklevel=caller_level())
    warn_separation(fit.fields(), method)
    for line in result.warnings:
        warnings.warn(f"{method}: {line}", SubsampleWarning, stacklevel=caller_level())
    if result.aliased.any():
        warnings.warn(f"{method}: {aliased_text(result.aliased)}", SubsampleWarning, stacklevel=caller_level())
    return result


def aliased_text(aliased):
    """The aliased coefficients named, with the rank, as the engine's tools word them."""
    listed = [str(name) for name, flag in aliased.items() if flag]
    verb = "is" if len(listed) == 1 else "are"
    return (f"{', '.join(listed)} {verb} aliased with the other columns "
            f"(rank {len(aliased) - len(listed)} of {len(aliased)})")


GROUPED = ("a grouped binomial response (successes, failures) is not fitted: every method takes a response of 0 or "
           "1 a row, so give a row a trial")


def refuse_weights(weights: Any) -> None:
    if weights is not None:
        raise ValueError("weights: every method weighs the rows by its own sampling, so rows of given weights are "
                         "not fitted; repeat the rows, or fit their means with offsets")


def fit(X: Any, y: Any, method: str = "full", k: Optional[int] = None, seed: Optional[int] = None,
        errors: str = "robust", threads: Optional[int] = None, ties: str = "exact", family: Any = "gaussian",
        offset: Any = None, exposure: Any = None, weights: Any = None, epsilon: Optional[float] = None,
        maxit: Optional[int] = None, level: float = 0.95, use_t: Optional[bool] = None) -> FitResult:
    """Fits y on X (and an intercept) with one method of subsample.methods(), by
    default "full" (every row); names of methods and families are taken in any case.

    X is a numpy array (a C-contiguous float64 one is read where it stands, any other
    converted once) or a DataFrame, whose column names name the coefficients (a
    "const" column of ones, as sm.add_constant adds, is the intercept); y a Series or
    an array of one value a row. Pandas data are paired by their index, which must be
    the same: misaligned indexes are refused, as statsmodels refuses them. k is the
    rows (or sketch rows) of a method that chooses them (default 20 a coefficient, at
    least 1000; k as many as the rows is refused), seed makes every random choice
    repeatable (without it one is drawn from the clock and kept in result.seed), errors
    is "robust" (HC1 where the method offers them) or "ordinary", ties IBOSS's rule at a
    cut ("exact": k rows; "all": every tied row). family is "gaussian" (least squares),
    "binomial" or "poisson" (or a statsmodels family with its canonical link), fitted by
    IRLS stopping by epsilon and maxit, each row's linear predictor plus its offset and
    the log of its exposure. use_t: Student t (True) or normal (False) p-values and
    intervals; by default t for ordinary least-squares errors only, as statsmodels.
    weights are refused. Returns a FitResult."""
    refuse_weights(weights)
    index = aligned_index(exog=X, endog=y, offset=offset, exposure=exposure)
    columns, names, intercept = predictor_columns(X)
    settings = fit_settings(method, k, seed, errors, threads, ties, family, epsilon, maxit, level)
    if settings["family"] == "binomial" and np.ndim(y) == 2 and np.shape(y)[1] == 2:
        raise ValueError(f"y: {GROUPED}")
    endog_name = "y"
    if isinstance(y, pd.Series) and y.name is not None:
        endog_name = str(y.name)
    elif isinstance(y, pd.DataFrame) and y.shape[1] == 1:
        endog_name = str(y.columns[0])
    return run_fit(columns, names, response_values(y), settings, offset_of(offset, exposure), intercept,
                   index=index, use_t=flag(use_t, "use_t"), endog_name=endog_name)
