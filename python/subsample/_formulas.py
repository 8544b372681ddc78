"""ols() and glm(): fits of a formula on a DataFrame through patsy, as statsmodels'
formula users write them."""

from __future__ import annotations

from typing import Any, Optional, Union

import numpy as np
import pandas as pd

from ._arguments import choice
from ._fit import (aligned_index, fit_settings, offset_values, predictor_columns, refuse_weights, response_values,
                   run_fit)
from ._results import FitResult


def _patsy():
    try:
        import patsy
    except ImportError:
        raise ImportError("formulas need patsy (Debian python3-patsy); without it, give X and y to subsample.fit")
    return patsy


def environment_of(eval_env: Any, depth: int):
    """patsy's environment of the names a formula calls (np.log, a user's function):
    the caller's namespace `depth` frames up, an EvalEnvironment given, or a depth."""
    patsy = _patsy()
    if isinstance(eval_env, patsy.EvalEnvironment):
        return eval_env
    if isinstance(eval_env, int) and not isinstance(eval_env, bool):
        return patsy.EvalEnvironment.capture(eval_env + depth)
    raise TypeError(f"eval_env must be a patsy EvalEnvironment or a number of frames up, not {type(eval_env).__name__}")


def design_of(formula: str, data: Any, eval_env: Any = None, missing: str = "drop"):
    """The response and the predictors of `formula` on `data` (patsy's design), with
    the intercept that every method fits itself left out; the design's information,
    for predictions on new data; the rows left out for a missing value (missing
    "drop"; "raise" refuses them)."""
    patsy = _patsy()
    if not isinstance(formula, str):
        raise TypeError(f"formula must be a string such as 'y ~ x1 + x2', not {type(formula).__name__}")
    missing = choice(missing, "missing", ("drop", "raise"))
    if eval_env is None:
        eval_env = patsy.EvalEnvironment.capture(2)
    try:
        y, X = patsy.dmatrices(formula, data, eval_env=eval_env, return_type="dataframe", NA_action=missing)
    except patsy.PatsyError as error:
        raise ValueError(f"formula: {error}") from None
    if y.shape[1] != 1:
        raise ValueError("the formula has several responses; give one")
    info = X.design_info
    if "Intercept" not in info.column_names or info.column_names[0] != "Intercept":
        raise ValueError("the formula has no intercept; every method fits one of its own, so remove the '- 1' or '0 +'")
    X = X.drop(columns="Intercept")
    if X.shape[1] == 0:
        raise ValueError("the formula has no predictor besides the intercept")
    return y.iloc[:, 0], X, info, len(data) - len(y)


def design_info_again(formula: str, frame: pd.DataFrame):
    """The design information of a fit's formula, built again on its data (after
    unpickling), with numpy as np in its namespace."""
    patsy = _patsy()
    env = patsy.EvalEnvironment([{"np": np, "numpy": np}])
    try:
        _, X = patsy.dmatrices(formula, frame, eval_env=env, return_type="dataframe")
    except Exception as error:  # a name of the caller's namespace, which pickling does not keep
        raise ValueError(f"the formula {formula!r} cannot be built again after unpickling ({error}); "
                         "predict on new data with the result it was fitted into") from None
    return X.design_info


def _by_name(value: Any, data: pd.DataFrame, what: str, rows: pd.Index):
    """An offset or exposure: a column of data by its name, or values (a Series is
    taken at the formula's rows by its index, an array must be one value a row)."""
    if value is None:
        return None
    if isinstance(value, str):
        if value not in data.columns:
            raise ValueError(f"{what}: data has no column {value!r}")
        value = data[value]
    if isinstance(value, pd.Series):
        if not rows.isin(value.index).all():
            raise ValueError(f"The indices for {what} and data are not aligned")
        return value.loc[rows]
    values = np.asarray(value, dtype=np.float64)
    if values.shape != (len(data),):
        raise ValueError(f"{what} must hold {len(data)} values, one a row of data, not shape {values.shape}")
    return pd.Series(values, index=data.index).loc[rows]


def _formula_fit(formula, data, family, method, k, seed, errors, threads, ties, offset, exposure, weights, epsilon,
                 maxit, level, use_t, missing, eval_env):
    refuse_weights(weights)
    env = environment_of(eval_env, 3)
    y, X, info, dropped = design_of(formula, data, env, missing)
    offset = _by_name(offset, data, "offset", y.index)
    exposure = _by_name(exposure, data, "exposure", y.index)
    index = aligned_index(exog=X, endog=y, offset=offset, exposure=exposure)
    columns, names, _ = predictor_columns(X)
    settings = fit_settings(method, k, seed, errors, threads, ties, family, epsilon, maxit, level)
    return run_fit(columns, names, response_values(y), settings, offset_values(offset, exposure), "Intercept",
                   index=index, use_t=use_t, endog_name=str(y.name), formula=formula, design_info=info, frame=data,
                   dropped_rows=dropped)


def ols(formula: str, data: pd.DataFrame, method: str = "full", k: Optional[int] = None, seed: Optional[int] = None,
        errors: str = "robust", threads: Optional[int] = None, ties: str = "exact", level: float = 0.95,
        use_t: Optional[bool] = None, missing: str = "drop", weights: Any = None, eval_env: Any = 0) -> FitResult:
    """fit() of a formula ("delay ~ np.log(distance) + C(weekday)") on a DataFrame:
    the columns of patsy's design name the coefficients, "Intercept" first, and
    predict() takes new data. The formula's names are looked up in the caller's
    namespace (eval_env frames above it, or a patsy EvalEnvironment), as statsmodels
    does; rows with a missing value are left out (missing="drop", counted in
    result.dropped_rows), or refused (missing="raise")."""
    return _formula_fit(formula, data, "gaussian", method, k, seed, errors, threads, ties, None, None, weights, None,
                        None, level, use_t, missing, eval_env)


def glm(formula: str, data: pd.DataFrame, family: Any, method: str = "full", k: Optional[int] = None,
        seed: Optional[int] = None, errors: str = "robust", threads: Optional[int] = None, ties: str = "exact",
        offset: Union[str, Any] = None, exposure: Union[str, Any] = None, weights: Any = None,
        epsilon: Optional[float] = None, maxit: Optional[int] = None, level: float = 0.95,
        use_t: Optional[bool] = None, missing: str = "drop", eval_env: Any = 0) -> FitResult:
    """ols() under a family: "binomial", "poisson" or "gaussian", or a statsmodels
    family with its canonical link; predict() gives the mean. offset and exposure
    (whose log is added to the offset) are columns of data by name, or values."""
    return _formula_fit(formula, data, family, method, k, seed, errors, threads, ties, offset, exposure, weights,
                        epsilon, maxit, level, use_t, missing, eval_env)
