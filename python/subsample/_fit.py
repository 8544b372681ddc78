"""fit(): one method on a data set's own responses."""

import warnings

import numpy as np
import pandas as pd

from . import _subsample
from ._arguments import choice, level_of, one_string, positive_number, python_wording, seed_of, whole_number
from ._results import FitResult


class SubsampleWarning(UserWarning):
    """What a method says of its fit or a study of its cells."""


class SeparationWarning(SubsampleWarning):
    """A binomial fit's rows are separated: some coefficients are not identified (infinite, no errors)."""


def warn_separation(fields, method):
    """Warns of a separated fit with its own class."""
    if fields.get("separation"):
        warnings.warn(f"{method}: {fields['separation']}", SeparationWarning, stacklevel=4)


# The engine's settings as fit() names them.
FIT_NAMES = {"methods": "method"}


def family_name(family):
    """A family as the engine names it: a name ("binomial"), or a statsmodels family
    with its canonical link (sm.families.Binomial())."""
    if isinstance(family, str):
        return family
    links = dict(zip(_subsample.family_table()["name"], _subsample.family_table()["link"]))
    kind = type(family).__name__.lower()
    link = getattr(family, "link", None)
    if kind in links and link is not None:
        if type(link).__name__.lower() != links[kind]:
            raise ValueError(f"family: the {kind} family is fitted with its {links[kind]} link only, "
                             f"not {type(link).__name__}")
        return kind
    raise TypeError(f"family must be a family's name or a statsmodels family, not {type(family).__name__}")


def checked_family(family):
    name = family_name(family)
    known = _subsample.family_table()["name"]
    if name not in known:
        raise ValueError(f"family must be one of {', '.join(map(repr, known))}, not {name!r}")
    return name


def predictor_columns(X):
    """X as the extension reads it, with the names of its columns: a two-dimensional
    numpy array as it is, a DataFrame as its columns (each a view of its block where
    pandas holds numbers), anything else through numpy.asarray."""
    if isinstance(X, pd.DataFrame):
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
        shape = columns.shape
        named = [f"x{j + 1}" for j in range(shape[1])]
    if shape[1] == 0:
        raise ValueError("X has no columns: a fit needs at least one predictor")
    if shape[0] == 0:
        raise ValueError("X has no rows to fit")
    return columns, named


def response_values(y, what="y"):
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


def fit_settings(method, k, seed, errors, threads, ties, family, epsilon, maxit, level):
    return {
        "method": one_string(method, "method"),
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


def run_fit(columns, names, y, settings, offset, intercept, exog=None, design_info=None):
    """The engine's fit, its refusals raised and what the method says warned."""
    if settings["method"] is None:
        raise TypeError("method must be a method's name, such as 'OSMAC_A' (see subsample.methods())")
    if offset is not None:
        offset = response_values(offset, "offset")
    fit = _subsample.fit(columns, y, names, settings, offset, FIT_NAMES)
    if fit.refused:
        raise ValueError(fit.refused)
    method = settings["method"]
    result = FitResult(fit, method, [intercept] + names, exog=exog, endog=y, design_info=design_info,
                       family=settings["family"], level=settings["level"])
    if result.more_rows:
        warnings.warn(python_wording(result.more_rows, FIT_NAMES), SubsampleWarning, stacklevel=3)
    if result.problem:
        warnings.warn(f"{method}: {result.problem}", SubsampleWarning, stacklevel=3)
    warn_separation(fit.fields(), method)
    for line in result.warnings:
        warnings.warn(f"{method}: {line}", SubsampleWarning, stacklevel=3)
    if result.aliased.any():
        warnings.warn(f"{method}: {aliased_text(result.aliased)}", SubsampleWarning, stacklevel=3)
    return result


def aliased_text(aliased):
    """The aliased coefficients named, with the rank, as the engine's tools word them."""
    listed = [str(name) for name, flag in aliased.items() if flag]
    verb = "is" if len(listed) == 1 else "are"
    return (f"{', '.join(listed)} {verb} aliased with the other columns "
            f"(rank {len(aliased) - len(listed)} of {len(aliased)})")


def fit(X, y, method="OSMAC_A", k=None, seed=None, errors="robust", threads=None, ties="exact", family="gaussian",
        offset=None, epsilon=None, maxit=None, level=0.95):
    """Fits y on X (and an intercept) with one method of subsample.methods().

    X is a numpy array (a C-contiguous float64 one is read where it stands, any other
    converted once) or a DataFrame, whose column names name the coefficients; y a
    Series or an array of one value a row. k is the rows (or sketch rows) of the fit
    (default 20 a coefficient, at least 1000), seed makes every random choice
    repeatable, errors is "robust" (HC1 where the method offers them) or "ordinary",
    ties IBOSS's rule at a cut ("exact": k rows; "all": every tied row). family is
    "gaussian" (least squares), "binomial" or "poisson" (or a statsmodels family with
    its canonical link), fitted by IRLS stopping by epsilon and maxit, each row's
    linear predictor plus its offset. Returns a FitResult."""
    columns, names = predictor_columns(X)
    settings = fit_settings(method, k, seed, errors, threads, ties, family, epsilon, maxit, level)
    return run_fit(columns, names, response_values(y), settings, offset, "const", exog=X)
