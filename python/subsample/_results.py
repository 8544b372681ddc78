"""The result of a fit, with statsmodels' names and figures."""

from __future__ import annotations

import functools
import html
import math
from typing import Any, Optional, Sequence

import numpy as np
import pandas as pd

from . import _subsample


def offset_of(offset: Any, exposure: Any, n: Optional[int] = None) -> Optional[np.ndarray]:
    """The offset of each row: offset plus the log of exposure (either may be None;
    with n, one value for every row or n values)."""
    total = None
    for given, what in ((offset, "offset"), (exposure, "exposure")):
        if given is None:
            continue
        values = np.asarray(given, dtype=np.float64)
        if values.ndim == 2 and values.shape[1] == 1:
            values = values[:, 0]
        if values.ndim > 1:
            raise ValueError(f"{what} must be one-dimensional, not of shape {values.shape}")
        values = values.reshape(-1)
        if n is not None and values.size not in (1, n):
            raise ValueError(f"{what} must hold {n} values, one a row, not {values.size}")
        if what == "exposure":
            if not np.all(values > 0):
                row = int(np.argmax(~(values > 0)))
                raise ValueError(f"exposure must be positive, not {values[row]!r} at row {row}")
            values = np.log(values)
        total = values if total is None else total + values
    return total


def _xlogy(x: np.ndarray, y: np.ndarray) -> np.ndarray:
    """x log y, 0 where x is 0."""
    zero = x == 0
    return np.where(zero, 0.0, x * np.log(np.where(zero, 1.0, y)))


def _log_factorials(y: np.ndarray) -> np.ndarray:
    """log(y!) of counts, by a table when they are whole numbers."""
    if y.size and np.all(y == np.round(y)) and y.max() < 1e7:
        logs = np.concatenate([[0.0], np.cumsum(np.log(np.arange(1, int(y.max()) + 1, dtype=np.float64)))])
        return logs[y.astype(np.int64)]
    return np.vectorize(math.lgamma, otypes=[np.float64])(y + 1.0)


# The three families' variance functions, unit deviances and log-likelihoods (the
# gaussian one at the scale's maximum-likelihood value), as statsmodels' GLM has them.
def variance_of(family: str, mu: np.ndarray) -> np.ndarray:
    if family == "binomial":
        return mu * (1.0 - mu)
    if family == "poisson":
        return mu
    return np.ones_like(mu)


def unit_deviances(family: str, y: np.ndarray, mu: np.ndarray) -> np.ndarray:
    if family == "binomial":
        return 2.0 * (_xlogy(y, y / mu) + _xlogy(1.0 - y, (1.0 - y) / (1.0 - mu)))
    if family == "poisson":
        return 2.0 * (_xlogy(y, y / mu) - (y - mu))
    return (y - mu) ** 2


def log_likelihood(family: str, y: np.ndarray, mu: np.ndarray) -> float:
    if family == "binomial":
        return float(np.sum(_xlogy(y, mu) + _xlogy(1.0 - y, 1.0 - mu)))
    if family == "poisson":
        return float(np.sum(_xlogy(y, mu) - mu - _log_factorials(y)))
    n = y.size
    return -n / 2.0 * (math.log(2.0 * math.pi * float(np.sum((y - mu) ** 2)) / n) + 1.0)


class Model:
    """What a fit was of, as statsmodels' result.model names it: endog_names (the
    response), exog_names (the coefficients, the intercept first), family, method,
    formula (None for arrays) and nobs."""

    def __init__(self, endog_names: str, exog_names: Sequence[str], family: str, method: str,
                 formula: Optional[str], nobs: int):
        self.endog_names = endog_names
        self.exog_names = list(exog_names)
        self.family = family
        self.method = method
        self.formula = formula
        self.nobs = nobs

    def __repr__(self) -> str:
        what = self.formula or f"{self.endog_names} ~ {' + '.join(self.exog_names[1:])}"
        return f"<subsample.Model {self.method}, {self.family}: {what}>"


class OwnData:
    """The rows a fit was of, kept (not copied) for its fitted values and residuals:
    the predictors (a two-dimensional array, or a list of columns), the responses, the
    offset (None for none) and the index of pandas data (None for arrays)."""

    def __init__(self, columns: Any, y: np.ndarray, offset: Optional[np.ndarray], index: Optional[pd.Index]):
        self.columns = columns
        self.y = np.asarray(y, dtype=np.float64)
        self.offset = offset
        self.index = index


def _table_html(rows: Sequence[Sequence[str]], header: Optional[Sequence[str]] = None) -> str:
    out = ['<table class="simpletable">']
    if header is not None:
        out.append("<tr>" + "".join(f"<th>{html.escape(h)}</th>" for h in header) + "</tr>")
    for row in rows:
        out.append("<tr>" + "".join(f"<td>{html.escape(str(v))}</td>" for v in row) + "</tr>")
    out.append("</table>")
    return "\n".join(out)


class FitSummary:
    """statsmodels' summary of a fit: a title, the header block of its figures, the
    table of its coefficients and notes. str() or as_text() gives the text,
    as_html() (and a notebook) the tables."""

    def __init__(self, title: str, left: list, right: list, coefficients: pd.DataFrame, notes: list,
                 statistic: str):
        self.title = title
        self.left, self.right = left, right
        self.coefficients = coefficients
        self.notes = notes
        self.statistic = statistic

    def as_text(self) -> str:
        width = 78
        rows = []
        for j in range(max(len(self.left), len(self.right))):
            cells = []
            for side in (self.left, self.right):
                if j < len(side):
                    name, value = side[j]
                    cells.append(f"{name + ':':<21}{value:>16}  ")
                else:
                    cells.append(" " * 39)
            rows.append("".join(cells).rstrip())
        table = self.coefficients
        names = [str(n) for n in table.index]
        first = max(max(map(len, names)), 14)
        head = f"{'':<{first}}" + "".join(f"{h:>11}" for h in table.columns)
        lines = [self.title.center(width), "=" * width, *rows, "=" * width, head, "-" * width]
        for name, values in zip(names, table.itertuples(index=False)):
            lines.append(f"{name:<{first}}" + "".join(f"{_cell(v):>11}" for v in values))
        lines.append("=" * width)
        lines += self.notes
        return "\n".join(lines)

    def as_html(self) -> str:
        header = [[a[0] + ":", a[1], b[0] + ":", b[1]] for a, b in
                  zip(self.left + [("", "")] * len(self.right), self.right + [("", "")] * len(self.left))
                  if a[0] or b[0]]
        coefficients = [[str(n)] + [_cell(v) for v in values]
                        for n, values in zip(self.coefficients.index, self.coefficients.itertuples(index=False))]
        notes = "".join(f"<br/>{html.escape(n)}" for n in self.notes)
        return (f"<p><b>{html.escape(self.title)}</b></p>\n" + _table_html(header) + "\n" +
                _table_html(coefficients, [""] + list(self.coefficients.columns)) + notes)

    def _repr_html_(self) -> str:
        return self.as_html()

    def __str__(self) -> str:
        return self.as_text()

    def __repr__(self) -> str:
        return self.as_text()


def _cell(value: float) -> str:
    if not np.isfinite(value):
        return "nan"
    if value != 0 and (abs(value) >= 1e6 or abs(value) < 1e-3):
        return f"{value:.3e}"
    return f"{value:.4f}"


def _figure(value: Optional[float]) -> str:
    if value is None:
        return ""
    if isinstance(value, (int, np.integer)):
        return str(value)
    if not np.isfinite(value):
        return "nan"
    return f"{value:.4g}" if abs(value) < 1e5 else f"{value:.4e}"


class PredictionResults:
    """The predictions of get_prediction(): predicted_mean and se_mean (of the mean,
    by the delta method under a link), and summary_frame(alpha) as statsmodels'."""

    def __init__(self, eta, se_eta, family, quantile, scale, index, linear):
        self._eta, self._se_eta = eta, se_eta
        self._family, self._quantile, self._scale = family, quantile, scale
        self._index, self._linear = index, linear

    def _mean(self, eta):
        if self._linear or self._family == "gaussian":
            return eta
        return _subsample.family_means(self._family, np.ascontiguousarray(eta, dtype=np.float64))

    @property
    def predicted_mean(self):
        return self._mean(self._eta)

    @property
    def se_mean(self):
        if self._linear or self._family == "gaussian":
            return self._se_eta
        mu = self.predicted_mean
        # d mu / d eta of the canonical links: mu (1 - mu) for logit, mu for log.
        return self._se_eta * variance_of(self._family, mu)

    def summary_frame(self, alpha: float = 0.05) -> pd.DataFrame:
        if not 0.0 < alpha < 1.0:
            raise ValueError(f"alpha must be a number between 0 and 1, such as 0.05, not {alpha!r}")
        q = self._quantile(1.0 - alpha / 2.0)
        columns = {"mean": self.predicted_mean, "mean_se": self.se_mean,
                   "mean_ci_lower": self._mean(self._eta - q * self._se_eta),
                   "mean_ci_upper": self._mean(self._eta + q * self._se_eta)}
        if self._family == "gaussian" and not self._linear:
            spread = q * np.sqrt(self._se_eta ** 2 + self._scale)
            columns.update(obs_ci_lower=self._eta - spread, obs_ci_upper=self._eta + spread)
        return pd.DataFrame(columns, index=self._index)


def cov_type_of(rule: str) -> str:
    """statsmodels' name of a method's rule of its errors: HC1 (least squares', and the
    sandwich of IRLS's score on unweighted rows with its factor n/(n - p - 1)) and HC0
    as statsmodels has them, "sandwich" for the weighted fits' own, "nonrobust" for the
    rest."""
    if "HC1" in rule:
        return "HC1"
    if "sandwich of the score" in rule:
        return "HC0"
    return "sandwich" if "sandwich" in rule else "nonrobust"


class FitResult:
    """One method's fit of a data set's own responses, with statsmodels' names.

    params, bse, tvalues and pvalues are Series named by the coefficients (the
    intercept first, as the data or the formula name it); cov_params() and conf_int()
    are DataFrames. nobs is the data's rows, rows_used the rows (sketch rows, group
    means) the estimate was fitted on. df_resid is the method's residual degrees of
    freedom: those of its intervals where they are Student t's (n - p - 1 of the rows
    it fitted, G - p - 1 of group means), else rows_used less the rank; df_model the
    rank less one. The figures of the data (ssr, rsquared, llf, deviance's kin,
    fittedvalues, resid...) are of every row given with the method's estimate, their
    scale on nobs less the rank; on "full" they are statsmodels' own.

    use_t says whether pvalues and conf_int are Student t's (on df_resid) or the
    normal's; as statsmodels, by default t only for ordinary least-squares errors.
    rows_drawn are the rows the method drew (from 1 among the rows given, a row drawn
    twice listed twice; empty for a method that fits every row or rows it made) and
    prob each one's probability (of one draw, or of inclusion for uniform's draw
    without replacement; NaN for IBOSS's selection by the values). seed is the seed of
    the fit's random choices (drawn from the clock when none was given,
    seed_from_clock then True), so that it can be repeated. An aliased coefficient is
    NaN, as are its row and column of the covariance. printed is the block
    subsample_fit prints for the fit."""

    def __init__(self, fields: dict, method: str, names: Sequence[str], data: OwnData, family: str = "gaussian",
                 level: float = 0.95, use_t: Optional[bool] = None, seed: Optional[int] = None,
                 seed_from_clock: bool = False, endog_name: str = "y", formula: Optional[str] = None,
                 design_info: Any = None, frame: Optional[pd.DataFrame] = None, dropped_rows: int = 0):
        index = pd.Index(names)
        self._index = index
        self._data = data
        self._design_info = design_info
        self._frame = frame
        self.family = family
        self.method = method
        self.seed = seed
        self.seed_from_clock = seed_from_clock
        self.dropped_rows = dropped_rows
        self.k = None if fields["every_row"] else fields["k"]
        self.nobs = int(fields["rows"])
        self.rows_used = fields["rows_used"]
        self.rows_drawn = fields["rows_drawn"]
        self.prob = fields["prob"]
        self.fitted_rows = fields["fitted_rows"]
        self.seconds = fields["seconds"]
        self.errors = fields["rule"]
        self.problem = fields["problem"]
        self.more_rows = fields["more_rows"]
        self.printed = fields["printed"]
        self.level = level
        self.aliased = pd.Series(fields["aliased"], index=index, dtype=bool)
        self.params = pd.Series(fields["estimate"], index=index)
        self._se = np.asarray(fields["se"], dtype=np.float64)
        self._covariance = fields["covariance"]
        self.model = Model(endog_name, names, family, method, formula, self.nobs)
        rank = int((~self.aliased).sum())
        self.df_model = float(rank - 1)
        self._df_rows = float(self.nobs - rank)
        engine_df = float(fields["df"])
        self.df_resid = engine_df if math.isfinite(engine_df) else float(self.rows_used - rank)
        self.cov_type = cov_type_of(self.errors)
        self.use_t = bool(family == "gaussian" and self.cov_type == "nonrobust") if use_t is None else bool(use_t)
        self._df_lines = self.df_resid if self.use_t else math.inf
        lines = self._lines(level)
        self.bse = pd.Series(lines[:, 1], index=index)
        self.tvalues = pd.Series(lines[:, 2], index=index)
        self.pvalues = pd.Series(lines[:, 3], index=index)
        glm = fields["glm"]
        self.warnings = list(glm["warnings"]) if glm else []
        self.iterations = glm["iterations"] if glm else None
        self.converged = glm["converged"] if glm else None
        self._glm_deviance = glm["deviance"] if glm else None
        self._glm_null_deviance = glm["null_deviance"] if glm else None

    def _lines(self, level: float) -> np.ndarray:
        return _subsample.coefficient_lines(self.params.to_numpy(), self._se, self._df_lines, level)

    def _quantile(self, p: float) -> float:
        return _subsample.t_quantile(p, self._df_lines)

    # Pickling: every field is plain Python or numpy but patsy's design information,
    # which is built again from the formula and the data frame when it is needed.
    def __getstate__(self) -> dict:
        state = self.__dict__.copy()
        if state.get("_design_info") is not None:
            state["_design_info"] = None
            state["_rebuild_design"] = True
        return state

    def __setstate__(self, state: dict) -> None:
        self.__dict__.update(state)

    def _design(self):
        if self._design_info is None and self.__dict__.get("_rebuild_design"):
            from ._formulas import design_info_again

            self._design_info = design_info_again(self.model.formula, self._frame)
        return self._design_info

    def cov_params(self) -> pd.DataFrame:
        """The covariance of the estimate, by the method's rule of its errors."""
        return pd.DataFrame(self._covariance.copy(), index=self._index, columns=self._index)

    def conf_int(self, alpha: float = 0.05) -> pd.DataFrame:
        """The intervals at level 1 - alpha, columns 0 (lower) and 1 (upper)."""
        if not 0.0 < alpha < 1.0:
            raise ValueError(f"alpha must be a number between 0 and 1, such as 0.05, not {alpha!r}")
        return pd.DataFrame(self._lines(1.0 - alpha)[:, 4:6], index=self._index, columns=[0, 1])

    # --- the data's figures, of every row given with the method's estimate
    def _coefficients(self) -> np.ndarray:
        return np.where(self.aliased.to_numpy(), 0.0, self.params.to_numpy())

    def _linear_of(self, columns: Any, offset: Optional[np.ndarray]) -> np.ndarray:
        """The linear predictor of rows: the intercept, then each column's term added
        in turn, so that every type and memory order of the columns gives the same bits."""
        b = self._coefficients()
        if isinstance(columns, np.ndarray):
            columns = [columns[:, j] for j in range(columns.shape[1])]
        eta = np.full(len(columns[0]), b[0])
        for value, column in zip(b[1:], columns):
            if value != 0.0:
                eta += value * np.asarray(column, dtype=np.float64)
        if offset is not None:
            eta = eta + offset
        return eta

    def _mean_of(self, eta: np.ndarray) -> np.ndarray:
        if self.family == "gaussian":
            return eta
        return _subsample.family_means(self.family, np.ascontiguousarray(eta, dtype=np.float64))

    @functools.cached_property
    def _mu(self) -> np.ndarray:
        return self._mean_of(self._linear_of(self._data.columns, self._data.offset))

    def _own(self, values: np.ndarray):
        return values if self._data.index is None else pd.Series(values, index=self._data.index)

    @property
    def fittedvalues(self):
        """The fitted means of the fit's own rows (a Series with the data's index)."""
        return self._own(self._mu)

    @property
    def resid_response(self):
        return self._own(self._data.y - self._mu)

    @property
    def resid(self):
        """The response less the fitted values, of the fit's own rows."""
        return self.resid_response

    @property
    def resid_pearson(self):
        return self._own((self._data.y - self._mu) / np.sqrt(variance_of(self.family, self._mu)))

    @property
    def resid_deviance(self):
        y = self._data.y
        return self._own(np.sign(y - self._mu) * np.sqrt(unit_deviances(self.family, y, self._mu)))

    @functools.cached_property
    def ssr(self) -> float:
        return float(np.sum((self._data.y - self._mu) ** 2))

    @functools.cached_property
    def centered_tss(self) -> float:
        y = self._data.y
        return float(np.sum((y - y.mean()) ** 2))

    @property
    def ess(self) -> Optional[float]:
        return self.centered_tss - self.ssr if self.family == "gaussian" else None

    @property
    def rsquared(self) -> Optional[float]:
        return 1.0 - self.ssr / self.centered_tss if self.family == "gaussian" else None

    @property
    def rsquared_adj(self) -> Optional[float]:
        if self.family != "gaussian":
            return None
        return 1.0 - (self.nobs - 1) / self._df_rows * (1.0 - self.rsquared)

    @functools.cached_property
    def pearson_chi2(self) -> float:
        return float(np.sum((self._data.y - self._mu) ** 2 / variance_of(self.family, self._mu)))

    @property
    def scale(self) -> float:
        """The dispersion: ssr over the rows' residual degrees of freedom for gaussian,
        1 for binomial and poisson."""
        return self.pearson_chi2 / self._df_rows if self.family == "gaussian" else 1.0

    @functools.cached_property
    def deviance(self) -> float:
        """The deviance; of a fit by IRLS, IRLS's own (of the rows it fitted)."""
        if self._glm_deviance is not None:
            return self._glm_deviance
        return float(np.sum(unit_deviances(self.family, self._data.y, self._mu)))

    @functools.cached_property
    def null_deviance(self) -> float:
        """The deviance of the intercept alone (with the offset, IRLS's, NaN but for a
        fit of every row)."""
        if self._glm_null_deviance is not None:
            return self._glm_null_deviance
        return self.centered_tss

    @functools.cached_property
    def llf(self) -> float:
        return log_likelihood(self.family, self._data.y, self._mu)

    @property
    def aic(self) -> float:
        return -2.0 * self.llf + 2.0 * (self.df_model + 1.0)

    @property
    def bic(self) -> float:
        """The llf's BIC, as R's and statsmodels' bic_llf."""
        return -2.0 * self.llf + math.log(self.nobs) * (self.df_model + 1.0)

    @functools.cached_property
    def _f_test(self):
        """The Wald F of every slope by the covariance of the fit (statsmodels' F for
        least squares: the classic one of ordinary errors, the robust Wald test's else)."""
        if self.family != "gaussian" or self.df_model < 1:
            return None, None
        slopes = ~self.aliased.to_numpy()
        slopes[0] = False
        b = self.params.to_numpy()[slopes]
        covariance = np.asarray(self._covariance)[np.ix_(slopes, slopes)]
        if not np.all(np.isfinite(covariance)):
            return math.nan, math.nan
        f = float(b @ np.linalg.solve(covariance, b)) / self.df_model
        return f, _subsample.f_tail(f, self.df_model, self.df_resid)

    @property
    def fvalue(self) -> Optional[float]:
        return self._f_test[0]

    @property
    def f_pvalue(self) -> Optional[float]:
        return self._f_test[1]

    # --- predictions
    def _rows_of(self, exog: Any):
        """The predictors of new rows, as columns in the coefficients' order, and their
        index (None for arrays): a DataFrame by the names of the columns (through the
        formula where the fit had one), an array by position."""
        names = self.model.exog_names[1:]
        info = self._design()
        if info is not None:
            from ._formulas import new_design

            return new_design(info, exog)
        if isinstance(exog, pd.Series):
            exog = exog.to_frame() if len(names) == 1 else exog.to_frame().T
        if isinstance(exog, pd.DataFrame):
            missing = [n for n in names if n not in exog.columns]
            if not missing:
                return exog[names].to_numpy(dtype=np.float64), exog.index
            if exog.shape[1] != len(names):
                raise ValueError(f"exog has no column{'s' if len(missing) > 1 else ''} "
                                 f"{', '.join(map(repr, missing))}, which the fit has")
            exog = exog.to_numpy(dtype=np.float64)
        values = np.asarray(exog, dtype=np.float64)
        if values.ndim == 1:
            values = values.reshape(-1, 1) if len(names) == 1 else values.reshape(1, -1)
        if values.ndim == 2 and values.shape[1] == len(names) + 1 and np.all(values[:, 0] == 1.0):
            values = values[:, 1:]  # a column of ones for the intercept, as sm.add_constant adds it
        if values.ndim != 2 or values.shape[1] != len(names):
            raise ValueError(f"exog must have {len(names)} columns, one a predictor, not shape {values.shape}")
        return values, None

    def predict(self, exog: Any = None, offset: Any = None, exposure: Any = None, linear: bool = False):
        """The fitted values of the rows of exog (the fit's own when None): under a
        family fitted by IRLS the mean, or with linear=True the linear predictor;
        offset, and the log of exposure, are added to the linear predictor. A DataFrame
        is read by its columns' names and gives a Series with its index. An aliased
        coefficient counts for nothing, as its column is left out of the fit."""
        if exog is None:
            if offset is None and exposure is None:
                eta = self._linear_of(self._data.columns, self._data.offset) if linear else None
                return self.fittedvalues if eta is None else self._own(eta)
            values, index = self._data.columns, self._data.index
            n = len(self._data.y)
        else:
            values, index = self._rows_of(exog)
            n = values.shape[0]
        eta = self._linear_of(values, offset_of(offset, exposure, n))
        out = eta if linear else self._mean_of(eta)
        return out if index is None else pd.Series(out, index=index)

    def get_prediction(self, exog: Any = None, offset: Any = None, exposure: Any = None,
                       linear: bool = False) -> PredictionResults:
        """The predictions of predict() with their standard errors and intervals
        (summary_frame(alpha)): of the mean, and for least squares of a new
        observation; Student t or normal as the coefficients' intervals."""
        if exog is None:
            columns, index = self._data.columns, self._data.index
            values = columns if isinstance(columns, np.ndarray) else np.column_stack(columns)
            values = np.asarray(values, dtype=np.float64)
            own = self._data.offset if offset is None and exposure is None else None
        else:
            values, index = self._rows_of(exog)
            own = None
        extra = offset_of(offset, exposure, values.shape[0])
        eta = self._linear_of(values, own if extra is None else extra)
        kept = ~self.aliased.to_numpy()
        design = np.column_stack([np.ones(values.shape[0]), values])[:, kept]
        covariance = np.asarray(self._covariance)[np.ix_(kept, kept)]
        se = np.sqrt(np.einsum("ij,jk,ik->i", design, covariance, design))
        return PredictionResults(eta, se, self.family, self._quantile, self.scale, index, linear)

    # --- printing
    def summary(self, alpha: Optional[float] = None) -> FitSummary:
        """statsmodels' summary: the header block of the fit's figures, the table of
        its coefficients with intervals at 1 - alpha (the fit's level by default) and
        the method's notes."""
        level = self.level if alpha is None else 1.0 - alpha
        lines = self._lines(level)
        statistic = "t" if self.use_t else "z"
        low, high = (1.0 - level) / 2.0, (1.0 + level) / 2.0
        table = pd.DataFrame(lines, index=self._index,
                             columns=["coef", "std err", statistic, f"P>|{statistic}|", f"[{low:g}", f"{high:g}]"])
        gaussian = self.family == "gaussian"
        left = [("Dep. Variable", self.model.endog_names), ("Model", "OLS" if gaussian else "GLM"),
                ("Method", self.method), ("Family", self.family), ("No. Observations", str(self.nobs)),
                ("Rows used", f"{self.rows_used} {self.fitted_rows}"), ("Df Residuals", _figure(self.df_resid)),
                ("Df Model", _figure(self.df_model)), ("Covariance Type", self.cov_type)]
        if gaussian:
            right = [("R-squared", _figure(self.rsquared)), ("Adj. R-squared", _figure(self.rsquared_adj)),
                     ("F-statistic", _figure(self.fvalue)), ("Prob (F-statistic)", _figure(self.f_pvalue)),
                     ("Log-Likelihood", _figure(self.llf)), ("AIC", _figure(self.aic)), ("BIC", _figure(self.bic))]
        else:
            right = [("Log-Likelihood", _figure(self.llf)), ("Deviance", _figure(self.deviance)),
                     ("Pearson chi2", _figure(self.pearson_chi2)), ("AIC", _figure(self.aic)),
                     ("BIC", _figure(self.bic)), ("Scale", _figure(self.scale)),
                     ("No. Iterations", _figure(self.iterations))]
        rule = self.errors.rsplit(", ", 1)
        rule = rule[0] if len(rule) == 2 and rule[1] in ("Student t", "normal quantile") else self.errors
        notes = [f"Errors: {rule}; {'Student t' if self.use_t else 'normal'} p-values and intervals."]
        if self.k is not None:
            notes.append(f"k = {self.k}, seed {self.seed}{' (from the clock)' if self.seed_from_clock else ''}.")
        if self.dropped_rows:
            notes.append(f"{self.dropped_rows} rows with a missing value left out.")
        notes += [f"Warning: {w}" for w in self.warnings] + ([f"Problem: {self.problem}"] if self.problem else [])
        title = f"{'OLS Regression' if gaussian else 'Generalized Linear Model Regression'} Results ({self.method})"
        return FitSummary(title, left, right, table, notes, statistic)

    def _repr_html_(self) -> str:
        return self.summary().as_html()

    def __repr__(self) -> str:
        k = "all rows" if self.k is None else f"k = {self.k}"
        used = f"{self.rows_used}" if self.fitted_rows == "rows" else f"{self.rows_used} {self.fitted_rows}"
        return f"<subsample.FitResult {self.method}: {k}, {used} of {self.nobs} rows>"
