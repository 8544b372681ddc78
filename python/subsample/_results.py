"""The result of a fit, with statsmodels' names."""

import numpy as np
import pandas as pd


class FitSummary:
    """The block the command line prints for a fit; str() or as_text() gives it."""

    def __init__(self, text):
        self._text = text

    def as_text(self):
        return self._text

    def __str__(self):
        return self._text

    def __repr__(self):
        return self._text


class FitResult:
    """One method's fit of a data set's own responses.

    params, bse, tvalues and pvalues are Series named by the coefficients (the
    intercept first); cov_params() and conf_int() are DataFrames; df_resid is the
    degrees of freedom of the intervals (inf where they use the normal quantile), nobs
    the data's rows and rows_used the rows (sketch rows, group means) the estimate was
    fitted on. rows_drawn are the rows the method drew (from 1 among the rows given, a
    row drawn twice listed twice; empty for a method that fits every row or rows it
    made) and prob each one's probability (of one draw, or of inclusion for uniform's
    draw without replacement; NaN for IBOSS's selection by the values). An aliased coefficient is NaN, as are its row and column of the
    covariance."""

    def __init__(self, fit, method, names, exog=None, endog=None, design_info=None, family="gaussian", level=0.95):
        self._fit = fit
        fields = fit.fields()
        index = pd.Index(names)
        self._index = index
        self._exog = exog
        self._endog = endog
        self._design_info = design_info
        self.family = family
        self.method = method
        self.k = None if fields["every_row"] else fields["k"]
        self.nobs = fields["rows"]
        self.rows_used = fields["rows_used"]
        self.rows_drawn = fields["rows_drawn"]
        self.prob = fields["prob"]
        self.fitted_rows = fields["fitted_rows"]
        self.seconds = fields["seconds"]
        self.df_resid = fields["df"]
        self.errors = fields["rule"]
        self.problem = fields["problem"]
        self.more_rows = fields["more_rows"]
        self._printed = fields["printed"]
        self.aliased = pd.Series(fields["aliased"], index=index, dtype=bool)
        self.params = pd.Series(fields["estimate"], index=index)
        self._covariance = fields["covariance"]
        lines = fit.lines(level)
        self.bse = pd.Series(lines[:, 1], index=index)
        self.tvalues = pd.Series(lines[:, 2], index=index)
        self.pvalues = pd.Series(lines[:, 3], index=index)
        glm = fields["glm"]
        self.warnings = list(glm["warnings"]) if glm else []
        self.deviance = glm["deviance"] if glm else None
        self.null_deviance = glm["null_deviance"] if glm else None
        self.iterations = glm["iterations"] if glm else None
        self.converged = glm["converged"] if glm else None

    def cov_params(self):
        """The covariance of the estimate, by the method's rule of its errors."""
        return pd.DataFrame(self._covariance.copy(), index=self._index, columns=self._index)

    def conf_int(self, alpha=0.05):
        """The intervals at level 1 - alpha, columns 0 (lower) and 1 (upper)."""
        if not 0.0 < alpha < 1.0:
            raise ValueError(f"alpha must be a number between 0 and 1, such as 0.05, not {alpha!r}")
        lines = self._fit.lines(1.0 - alpha)
        return pd.DataFrame(lines[:, 4:6], index=self._index, columns=[0, 1])

    def summary(self):
        """The block the command line prints for this fit, its intervals at the fit's
        level."""
        return FitSummary(self._printed)

    def _design(self, exog):
        if exog is None:
            if self._exog is None:
                raise ValueError("predict needs exog: this fit keeps no predictors of its own")
            exog = self._exog
        elif self._design_info is not None:
            import patsy

            (matrix,) = patsy.build_design_matrices([self._design_info], exog, return_type="dataframe")
            exog = matrix.drop(columns=matrix.columns[0])
        values = np.asarray(exog, dtype=np.float64)
        if values.ndim == 1:
            values = values.reshape(-1, 1)
        if values.ndim != 2 or values.shape[1] != len(self.params) - 1:
            raise ValueError(
                f"exog must have {len(self.params) - 1} columns, one a predictor, not shape {values.shape}")
        return values

    def predict(self, exog=None, offset=None, linear=False):
        """The fitted values of the rows of exog (the fit's own predictors when None):
        under a family fitted by IRLS the mean, or with linear=True the linear
        predictor; offset is added to the linear predictor. An aliased coefficient
        counts for nothing, as its column is left out of the fit."""
        values = self._design(exog)
        b = np.where(self.aliased.to_numpy(), 0.0, self.params.to_numpy())
        eta = values @ b[1:] + b[0]
        if offset is not None:
            eta = eta + np.asarray(offset, dtype=np.float64)
        if linear or self.family == "gaussian":
            return eta
        from . import _subsample

        return _subsample.family_means(self.family, eta)

    @property
    def fittedvalues(self):
        return self.predict()

    @property
    def resid(self):
        """The response less the fitted values, of the fit's own rows."""
        if self._endog is None:
            raise ValueError("this fit keeps no responses of its own")
        return np.asarray(self._endog, dtype=np.float64) - self.fittedvalues

    def __repr__(self):
        k = "all rows" if self.k is None else f"k = {self.k}"
        used = f"{self.rows_used}" if self.fitted_rows == "rows" else f"{self.rows_used} {self.fitted_rows}"
        return f"<subsample.FitResult {self.method}: {k}, {used} of {self.nobs} rows>"
