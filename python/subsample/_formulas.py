"""ols() and glm(): fits of a formula on a DataFrame through patsy, as statsmodels'
formula users write them."""

from __future__ import annotations

import re
from typing import Any, Optional, Union

import numpy as np
import pandas as pd

from ._arguments import choice
from ._fit import GROUPED, aligned_index, fit_settings, refuse_weights, response_values, run_fit
from ._results import FitResult, offset_of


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


class _NotFast(Exception):
    """A formula the fast design does not build; patsy builds it."""


class _Columns:
    """A DataFrame's columns as patsy looks them up, with some given as categoricals."""

    def __init__(self, frame: pd.DataFrame, replaced: dict):
        self.frame, self.replaced = frame, replaced

    def __getitem__(self, name):
        return self.replaced[name] if name in self.replaced else self.frame[name]

    def __contains__(self, name) -> bool:
        return name in self.replaced or name in self.frame.columns


_CATEGORICAL_CALL = re.compile(r"^\s*C\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*[,)]")


def _categoricals(formula: str, frame: pd.DataFrame) -> dict:
    """The columns patsy codes by their levels (within C(), or of text), as pandas
    categoricals, whose levels patsy reads at once instead of value by value."""
    patsy = _patsy()
    desc = patsy.ModelDesc.from_formula(formula)
    replaced = {}
    for term in desc.lhs_termlist + desc.rhs_termlist:
        for factor in term.factors:
            code = factor.code
            found = _CATEGORICAL_CALL.match(code)
            name = found[1] if found else code.strip()
            if name not in frame.columns or name in replaced:
                continue
            column = frame[name]
            kind = column.dtype
            text = kind == object or pd.api.types.is_string_dtype(kind) or pd.api.types.is_bool_dtype(kind)
            if isinstance(kind, pd.CategoricalDtype) or not (found or text):
                continue
            if kind == object and not column.map(type).isin([str]).all():
                raise _NotFast()
            replaced[name] = pd.Categorical(column.to_numpy())
    return replaced


def _codes(value, levels: tuple, name: str) -> np.ndarray:
    """A categorical factor's values as the numbers of their levels, -1 for a missing
    one; a value that is none of the levels is refused."""
    from patsy.categorical import _CategoricalBox

    if isinstance(value, _CategoricalBox):
        value = value.data
    if isinstance(value, pd.Series) and isinstance(value.dtype, pd.CategoricalDtype):
        value = value.array
    if isinstance(value, pd.Categorical) and tuple(value.categories) == levels:
        return np.asarray(value.codes, dtype=np.intp)
    values = pd.Series(np.asarray(value))
    try:
        codes = np.asarray(pd.Categorical(values, categories=list(levels)).codes, dtype=np.intp)
    except (TypeError, ValueError):
        raise _NotFast() from None
    unknown = (codes < 0) & ~values.isna().to_numpy()
    if unknown.any():
        raise ValueError(f"{name}: {values[np.argmax(unknown)]!r} is not one of the levels the fit has, "
                         f"{', '.join(map(repr, levels))}")
    return codes


def _factor_values(info, data, n: int):
    """Every factor of a design evaluated on data (vectorized, as patsy evaluates
    them), and whether each row has a missing value."""
    values, missing = {}, np.zeros(n, dtype=bool)
    for factor, factor_info in info.factor_infos.items():
        value = factor.eval(factor_info.state, data)
        if factor_info.type == "numerical":
            array = np.asarray(value, dtype=np.float64)
            array = array.reshape(-1, 1) if array.ndim == 1 else array
            if array.shape != (n, factor_info.num_columns):
                raise _NotFast()
            missing |= np.isnan(array).any(axis=1)
        else:
            array = _codes(value, tuple(factor_info.categories), factor.name())
            if array.shape != (n,):
                raise _NotFast()
            missing |= array < 0
        values[factor] = array
    return values, missing


def _matrix(info, values: dict, rows: int) -> np.ndarray:
    """The design matrix of `info` from its factors' values, column by column
    (Fortran order), each column the product of its factors' columns in patsy's
    order."""
    from patsy.build import _subterm_column_combinations

    out = np.empty((rows, len(info.column_names)), order="F")
    for term, subterms in info.term_codings.items():
        start = info.term_slices[term].start
        for subterm in subterms:
            block = out[:, start:start + subterm.num_columns]
            block[...] = 1.0
            for i, indexes in enumerate(_subterm_column_combinations(info.factor_infos, subterm)):
                for factor, j in zip(subterm.factors, indexes):
                    if info.factor_infos[factor].type == "categorical":
                        block[:, i] *= subterm.contrast_matrices[factor].matrix[values[factor], j]
                    else:
                        block[:, i] *= values[factor][:, j]
            start += subterm.num_columns
    return out


def _rows_kept(missing: np.ndarray, action: str, index: pd.Index, values: dict) -> Optional[np.ndarray]:
    """The rows without a missing value (None for all), or, for action "raise", the
    first row with one refused, naming its term."""
    if not missing.any():
        return None
    if action == "raise":
        row = int(np.argmax(missing))
        term = next((factor.name() for factor, value in values.items()
                     if (value[row] < 0 if value.ndim == 1 else np.isnan(value[row]).any())), "a term")
        raise ValueError(f"formula: the data has missing values, the first at row {row} (index {index[row]!r}) "
                         f"in {term}; missing='drop' leaves such rows out")
    return ~missing


def fast_design(formula: str, frame: pd.DataFrame, eval_env, missing: str):
    """design_of's design without patsy's work on every row: patsy reads the formula
    and the levels and states of its factors, and the matrix is built here from the
    factors' values."""
    patsy = _patsy()
    if not isinstance(frame, pd.DataFrame):
        raise _NotFast()
    data = _Columns(frame, _categoricals(formula, frame))
    y_info, x_info = patsy.incr_dbuilders(formula, lambda: iter([data]), eval_env=eval_env, NA_action=missing)
    n = len(frame)
    y_values, y_missing = _factor_values(y_info, data, n)
    x_values, x_missing = _factor_values(x_info, data, n)
    kept = _rows_kept(y_missing | x_missing, missing, frame.index, {**y_values, **x_values})
    index = frame.index
    if kept is not None:
        y_values = {f: v[kept] for f, v in y_values.items()}
        x_values = {f: v[kept] for f, v in x_values.items()}
        index = index[kept]
    rows = len(index)
    y = _matrix(y_info, y_values, rows)
    X = _matrix(x_info, x_values, rows)
    return y, X, y_info, x_info, index


def new_design(info, frame: pd.DataFrame):
    """The predictors of new rows by a fit's design (the intercept left out), rows with
    a missing value left out, and their index."""
    if isinstance(frame, pd.DataFrame):
        try:
            data = _Columns(frame, {})
            values, missing = _factor_values(info, data, len(frame))
            kept = _rows_kept(missing, "drop", frame.index, values)
            index = frame.index
            if kept is not None:
                values, index = {f: v[kept] for f, v in values.items()}, index[kept]
            return _matrix(info, values, len(index))[:, 1:], index
        except _NotFast:
            pass
    patsy = _patsy()
    (matrix,) = patsy.build_design_matrices([info], frame, return_type="dataframe")
    return matrix.to_numpy(dtype=np.float64)[:, 1:], matrix.index


def design_of(formula: str, data: Any, eval_env: Any = None, missing: str = "drop"):
    """The response and the predictors of `formula` on `data` (patsy's design), with
    the intercept that every method fits itself left out: the responses as a Series,
    the predictors as a list of columns, their names, the design's information (for
    predictions on new data) and the rows left out for a missing value (missing
    "drop"; "raise" refuses them)."""
    patsy = _patsy()
    if not isinstance(formula, str):
        raise TypeError(f"formula must be a string such as 'y ~ x1 + x2', not {type(formula).__name__}")
    missing = choice(missing, "missing", ("drop", "raise"))
    if eval_env is None:
        eval_env = patsy.EvalEnvironment.capture(2)
    try:
        try:
            y, X, y_info, info, index = fast_design(formula, data, eval_env, missing)
        except _NotFast:
            y_frame, X_frame = patsy.dmatrices(formula, data, eval_env=eval_env, return_type="dataframe",
                                               NA_action=missing)
            y, X, y_info, info, index = y_frame.to_numpy(), X_frame.to_numpy(), y_frame.design_info, \
                X_frame.design_info, X_frame.index
    except patsy.PatsyError as error:
        raise ValueError(f"formula: {error}") from None
    if y.shape[1] != 1:
        raise ValueError(f"the formula has several responses; give one (with two, {GROUPED})")
    if y.shape[0] == 0:
        raise ValueError("formula: every row of the data has a missing value in a term")
    if "Intercept" not in info.column_names or info.column_names[0] != "Intercept":
        raise ValueError("the formula has no intercept; every method fits one of its own, so remove the '- 1' or '0 +'")
    if X.shape[1] == 1:
        raise ValueError("the formula has no predictor besides the intercept")
    response = pd.Series(y[:, 0], index=index, name=y_info.column_names[0])
    columns = [X[:, j] for j in range(1, X.shape[1])]
    return response, columns, info.column_names[1:], info, len(data) - len(index)


def design_info_again(formula: str, frame: pd.DataFrame):
    """The design information of a fit's formula, built again on its data (after
    unpickling), with numpy as np in its namespace."""
    patsy = _patsy()
    env = patsy.EvalEnvironment([{"np": np, "numpy": np}])
    try:
        data = _Columns(frame, _categoricals(formula, frame))
        return patsy.incr_dbuilders(formula, lambda: iter([data]), eval_env=env)[1]
    except Exception as error:  # a name of the caller's namespace, which pickling does not keep
        raise ValueError(f"the formula {formula!r} cannot be built again after unpickling ({error}); "
                         "predict on new data with the result it was fitted into") from None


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
    y, columns, names, info, dropped = design_of(formula, data, env, missing)
    offset = _by_name(offset, data, "offset", y.index)
    exposure = _by_name(exposure, data, "exposure", y.index)
    index = aligned_index(endog=y, offset=offset, exposure=exposure)
    settings = fit_settings(method, k, seed, errors, threads, ties, family, epsilon, maxit, level)
    return run_fit(columns, names, response_values(y), settings, offset_of(offset, exposure), "Intercept",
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
