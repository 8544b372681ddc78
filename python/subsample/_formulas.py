"""ols() and glm(): fits of a formula on a DataFrame through patsy, as statsmodels'
formula users write them."""

from ._fit import fit_settings, predictor_columns, response_values, run_fit


def design_of(formula, data):
    """The response and the predictors of `formula` on `data` (patsy's design), with
    the intercept that every method fits itself left out; the design's information,
    for predictions on new data."""
    try:
        import patsy
    except ImportError:
        raise ImportError("formulas need patsy (Debian python3-patsy); without it, give X and y to subsample.fit")
    if not isinstance(formula, str):
        raise TypeError(f"formula must be a string such as 'y ~ x1 + x2', not {type(formula).__name__}")
    try:
        y, X = patsy.dmatrices(formula, data, return_type="dataframe", NA_action="raise")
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
    return y.iloc[:, 0], X, info


def ols(formula, data, method="OSMAC_A", k=None, seed=None, errors="robust", threads=None, ties="exact", level=0.95):
    """fit() of a formula ("delay ~ distance + C(weekday)") on a DataFrame: the
    columns of patsy's design name the coefficients, "Intercept" first, and
    predict() takes new data."""
    y, X, info = design_of(formula, data)
    columns, names = predictor_columns(X)
    settings = fit_settings(method, k, seed, errors, threads, ties, "gaussian", None, None, level)
    return run_fit(columns, names, response_values(y), settings, None, "Intercept", exog=X, design_info=info)


def glm(formula, data, family, method="OSMAC_A", k=None, seed=None, errors="robust", threads=None, ties="exact",
        offset=None, epsilon=None, maxit=None, level=0.95):
    """ols() under a family: "binomial", "poisson" or "gaussian", or a statsmodels
    family with its canonical link; predict() gives the mean."""
    y, X, info = design_of(formula, data)
    columns, names = predictor_columns(X)
    settings = fit_settings(method, k, seed, errors, threads, ties, family, epsilon, maxit, level)
    return run_fit(columns, names, response_values(y), settings, offset, "Intercept", exog=X, design_info=info)
