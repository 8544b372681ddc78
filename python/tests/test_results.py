"""The results of fit(), ols() and glm() against statsmodels' on small data: every
attribute of "full" to 1e-9, the data paired by index, the default method, seeds,
pickling and predictions by name."""

import pickle
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import subsample

sm = pytest.importorskip("statsmodels.api")
smf = pytest.importorskip("statsmodels.formula.api")


def small_frame(n=400, seed=1):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"a": rng.normal(size=n), "b": rng.uniform(size=n), "hours": rng.uniform(0.5, 3, n)},
                         index=pd.RangeIndex(1000, 1000 + n) [::-1])
    frame["y"] = 0.5 + frame.a - 2 * frame.b + rng.normal(size=n) * (1 + frame.b)
    frame["late"] = (rng.uniform(size=n) < 1 / (1 + np.exp(-(0.3 + frame.a - frame.b)))).astype(float)
    frame["count"] = rng.poisson(frame.hours * np.exp(0.2 + 0.5 * frame.a - frame.b)).astype(float)
    return frame


FRAME = small_frame()
EXOG = sm.add_constant(FRAME[["a", "b"]])
TIGHT = dict(epsilon=1e-15, maxit=100)  # IRLS to the last digits, as statsmodels at tol=1e-13

# Each case: our fit, statsmodels' fit, and the attributes compared (statsmodels' name
# where it differs).
LEAST_SQUARES = ["rsquared", "rsquared_adj", "ssr", "ess", "centered_tss", "scale", "llf", "aic", "bic", "fvalue",
                 "f_pvalue", "df_model", "df_resid", "nobs"]
GLM = ["scale", "llf", "aic", ("bic", "bic_llf"), "df_model", "df_resid", "nobs", "deviance", "null_deviance",
       "pearson_chi2", "resid_response", "resid_pearson", "resid_deviance"]
EVERY = ["params", "bse", "tvalues", "pvalues", "fittedvalues", "cov_type", "use_t"]
CASES = {
    "ols, ordinary": (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y, errors="ordinary"),
                      lambda: sm.OLS(FRAME.y, EXOG).fit(), LEAST_SQUARES + ["resid"]),
    "ols, HC1": (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y),
                 lambda: sm.OLS(FRAME.y, EXOG).fit(cov_type="HC1"), LEAST_SQUARES),
    "ols, HC1, use_t": (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y, use_t=True),
                        lambda: sm.OLS(FRAME.y, EXOG).fit(cov_type="HC1", use_t=True), ["fvalue", "f_pvalue"]),
    "ols formula": (lambda: subsample.ols("y ~ a + np.log(hours)", FRAME, errors="ordinary"),
                    lambda: smf.ols("y ~ a + np.log(hours)", FRAME).fit(), LEAST_SQUARES),
    "gaussian glm": (lambda: subsample.glm("y ~ a + b", FRAME, family="gaussian", errors="ordinary", use_t=False),
                     lambda: smf.glm("y ~ a + b", FRAME).fit(), GLM),
    "logit": (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.late, family="binomial", errors="ordinary", **TIGHT),
              lambda: sm.GLM(FRAME.late, EXOG, family=sm.families.Binomial()).fit(tol=1e-13), GLM),
    # The robust errors of a fit of unweighted rows carry n/(n - p - 1), as HC1 (which
    # statsmodels' GLM leaves to its scaling factor).
    "logit, HC1": (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.late, family="Binomial", **TIGHT),
                   lambda: sm.GLM(FRAME.late, EXOG, family=sm.families.Binomial()).fit(
                       tol=1e-13, cov_type="HC1", cov_kwds={"scaling_factor": len(FRAME) / (len(FRAME) - 3)}),
                   []),
    # statsmodels' IRLS keeps the weights of its last step but one in the covariance,
    # its Newton fit those of the estimate, as the engine.
    "poisson, exposure": (lambda: subsample.glm("count ~ a + b", FRAME, family=sm.families.Poisson(),
                                                exposure="hours", errors="ordinary", **TIGHT),
                          lambda: smf.glm("count ~ a + b", FRAME, family=sm.families.Poisson(),
                                          exposure=FRAME.hours).fit(method="newton"), GLM),
}


@pytest.mark.parametrize("case", CASES)
def test_full_has_statsmodels_figures(case):
    ours_of, theirs_of, names = CASES[case]
    ours, theirs = ours_of(), theirs_of()
    for name in EVERY + names:
        mine, their = (name, name) if isinstance(name, str) else name
        a, b = getattr(ours, mine), getattr(theirs, their)
        if isinstance(b, (str, bool, np.bool_)):
            assert a == b, (case, name)
            continue
        if isinstance(b, pd.Series):
            assert isinstance(a, pd.Series) and list(a.index) == list(b.index), (case, name)
        moderate = np.abs(np.asarray(b, dtype=float)) > 1e-250  # tails below are the two libraries' rounding
        # A p-value far out in a tail carries its statistic's last digits multiplied.
        rtol = 1e-7 if mine in ("pvalues", "f_pvalue") else 1e-9
        np.testing.assert_allclose(np.asarray(a, dtype=float)[moderate], np.asarray(b, dtype=float)[moderate],
                                   rtol=rtol, atol=1e-12, err_msg=f"{case}: {name}")
    np.testing.assert_allclose(ours.conf_int(0.1), theirs.conf_int(0.1), rtol=1e-9, atol=1e-9)  # bounds near 0
    np.testing.assert_allclose(ours.cov_params(), theirs.cov_params(), rtol=1e-9)
    exposure = {"exposure": FRAME.hours.iloc[:7]} if "exposure" in case else {}
    ours_frame = ours.get_prediction(FRAME.iloc[:7], **exposure).summary_frame(0.1)
    their_exog = FRAME.iloc[:7] if ours.model.formula else EXOG.iloc[:7]
    their_frame = theirs.get_prediction(their_exog, **exposure).summary_frame(0.1)
    assert ours_frame.index.equals(FRAME.index[:7])
    common = [name for name in ours_frame.columns if name in their_frame.columns]  # GLM's has no obs_ci
    assert len(common) >= 4
    pd.testing.assert_frame_equal(ours_frame[common].reset_index(drop=True),
                                  their_frame[common].reset_index(drop=True), rtol=1e-9)


def test_a_summary_has_statsmodels_header_and_one_intercept_name():
    r = subsample.ols("y ~ a + b", FRAME, errors="ordinary")
    text = r.summary().as_text()
    for words in ("R-squared:", "Adj. R-squared:", "F-statistic:", "Log-Likelihood:", "AIC:", "BIC:",
                  "Covariance Type:", "nonrobust", "P>|t|"):
        assert words in text, words
    assert "Intercept" in text and "(Intercept)" not in text and "const" not in text
    assert "<table" in r.summary().as_html() and r.summary()._repr_html_() == r.summary().as_html()
    g = subsample.fit(FRAME[["a", "b"]], FRAME.late, family="binomial").summary().as_text()
    assert "Deviance:" in g and "Pearson chi2:" in g and "P>|z|" in g and "R-squared" not in g


def test_pandas_data_are_paired_by_index_or_refused():
    shuffled = FRAME.y.sample(frac=1, random_state=1)
    with pytest.raises(ValueError, match="The indices for exog and endog are not aligned"):
        subsample.fit(FRAME[["a", "b"]], shuffled)
    with pytest.raises(ValueError, match="The indices for exog and offset are not aligned"):
        subsample.fit(FRAME[["a", "b"]], FRAME["count"], family="poisson", offset=np.log(shuffled.abs()))
    r = subsample.fit(FRAME[["a", "b"]], FRAME.y)
    for series in (r.fittedvalues, r.resid, r.predict(FRAME)):
        assert series.index.equals(FRAME.index)
    assert isinstance(subsample.fit(FRAME[["a", "b"]].to_numpy(), FRAME.y.to_numpy()).fittedvalues, np.ndarray)


def test_predict_reads_a_data_frame_by_its_column_names():
    r = subsample.fit(FRAME[["a", "b"]], FRAME.y)
    new = FRAME.iloc[:5]
    np.testing.assert_array_equal(r.predict(new[["b", "hours", "a"]]), r.predict(new[["a", "b"]]))
    np.testing.assert_array_equal(r.predict(sm.add_constant(new[["a", "b"]])), r.predict(new))
    with pytest.raises(ValueError, match="exog has no column 'b'"):
        r.predict(new[["a", "hours", "y"]])


def test_the_default_is_the_full_fit_and_a_drawing_method_keeps_its_clock_seed():
    r = subsample.fit(FRAME[["a", "b"]], FRAME.y)
    assert r.method == "full" and r.k is None and r.seed is None
    big = small_frame(5000, seed=2)
    drawn = subsample.fit(big[["a", "b"]], big.y, "osmac_a", k=800)
    assert drawn.method == "OSMAC_A" and drawn.seed_from_clock and 0 <= drawn.seed < 2**32
    again = subsample.fit(big[["a", "b"]], big.y, "OSMAC_A", k=800, seed=drawn.seed)
    assert again.params.equals(drawn.params) and not again.seed_from_clock


@pytest.mark.parametrize("call, words", [
    (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.late, "OSMAC_A", family="binomial"),
     "OSMAC_A: the default k, 20 rows a coefficient and at least 1000, is not fewer than the 400 rows"),
    (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y, "uniform", k=400), "uniform: k 400 is all the 400 rows"),
    (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y, family=sm.families.Gamma()),
     "family: statsmodels' Gamma family is not fitted here; the families are 'gaussian', 'binomial', 'poisson'"),
    (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y, weights=FRAME.b), "weights: every method weighs the rows"),
    (lambda: subsample.fit(FRAME[["a", "b"]].where(FRAME.a < 2), FRAME.y),
     f"NA/NaN/Inf in the predictors: column 'a' is nan at row {int(np.argmax(FRAME.a >= 2))} "
     f"(index {FRAME.index[np.argmax(FRAME.a >= 2)]})"),
    (lambda: subsample.ols("y ~ a + b", FRAME.assign(a=FRAME.a.where(FRAME.a < 2)), missing="raise"),
     f"missing values, the first at row {int(np.argmax(FRAME.a >= 2))} (index {FRAME.index[np.argmax(FRAME.a >= 2)]}) "
     "in a;"),
    (lambda: subsample.fit(FRAME[["a", "b"]], FRAME[["count", "late"]], family="binomial"),
     "y: a grouped binomial response (successes, failures) is not fitted"),
    (lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y, "new", exposure=-FRAME.hours), "exposure must be positive"),
])
def test_refusals_say_why(call, words):
    with pytest.raises((ValueError, TypeError), match=re.escape(words)):
        call()


def test_k_of_a_method_that_fits_every_row_is_warned():
    for method in ("full", "new", "VDA"):
        with pytest.warns(subsample.SubsampleWarning, match=f"k is not used by {method}"):
            subsample.fit(FRAME[["a", "b"]], FRAME.y, method, k=100)


def test_a_const_column_of_ones_is_the_intercept():
    plain = subsample.fit(FRAME[["a", "b"]], FRAME.y)
    for X in (sm.add_constant(FRAME[["a", "b"]]), sm.add_constant(FRAME[["a", "b"]].to_numpy())):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            r = subsample.fit(X, FRAME.y)
        np.testing.assert_array_equal(r.params.to_numpy(), plain.params.to_numpy())


def test_formulas_drop_missing_rows_and_see_the_callers_names():
    def doubled(x):
        return 2 * x

    holed = FRAME.assign(a=FRAME.a.where(FRAME.a < 2))
    r = subsample.ols("y ~ doubled(a) + np.log(hours)", holed)
    kept = holed.dropna()
    theirs = smf.ols("y ~ doubled(a) + np.log(hours)", holed).fit(cov_type="HC1")
    assert r.dropped_rows == len(FRAME) - len(kept) > 0 and r.nobs == len(kept)
    np.testing.assert_allclose(r.params, theirs.params, rtol=1e-9)
    assert r.fittedvalues.index.equals(kept.index)


@pytest.mark.parametrize("make", [
    lambda: subsample.fit(FRAME[["a", "b"]], FRAME.y),
    lambda: subsample.ols("y ~ a + np.log(hours)", FRAME),
    lambda: subsample.glm("count ~ a + b", FRAME, family="poisson", offset=np.log(FRAME.hours)),
])
def test_a_result_pickles_to_the_same_numbers(make):
    r = make()
    back = pickle.loads(pickle.dumps(r))
    for name in ("params", "bse", "pvalues", "fittedvalues"):
        pd.testing.assert_series_equal(getattr(back, name), getattr(r, name), check_exact=True)
    assert back.llf == r.llf and back.summary().as_text() == r.summary().as_text()
    pd.testing.assert_series_equal(back.predict(FRAME.iloc[:9]), r.predict(FRAME.iloc[:9]), check_exact=True)


def flights(n=600, seed=3):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"distance": rng.lognormal(6, 0.5, n), "hour": rng.integers(5, 24, n),
                          "weekday": rng.integers(1, 8, n), "carrier": rng.choice(["AA", "DL", "UA", "WN"], n),
                          "night": rng.uniform(size=n) < 0.2})
    frame["delay"] = 0.004 * frame.distance + 0.5 * frame.weekday + rng.normal(size=n)
    frame.loc[frame.index[3:n:37], "distance"] = np.nan
    frame.loc[frame.index[7:n:53], "delay"] = np.nan
    return frame


@pytest.mark.parametrize("formula", [
    "delay ~ distance + hour",
    "delay ~ distance + C(weekday)",
    "delay ~ np.log(distance) + C(carrier) + night",
    "delay ~ carrier + I(hour ** 2) + I(distance / 100 - hour)",
    "delay ~ C(weekday):distance + hour:distance + C(carrier):C(weekday)",
    "delay ~ center(hour) + C(weekday, Treatment(3))",
    "delay ~ C(carrier, levels=['WN', 'UA', 'DL', 'AA']) * hour",
    "np.log(delay + 10) ~ distance + hour",
])
def test_a_formula_builds_patsys_design_to_the_bit(formula):
    patsy = pytest.importorskip("patsy")
    frame = flights()
    y, design = patsy.dmatrices(formula, frame, return_type="dataframe")
    r = subsample.ols(formula, frame, errors="ordinary")
    direct = subsample.fit(design.drop(columns="Intercept"), y.iloc[:, 0], errors="ordinary")
    assert list(r.params.index) == list(design.columns)
    assert list(r.params.to_numpy().view(np.uint64)) == list(direct.params.to_numpy().view(np.uint64))
    assert r.fittedvalues.index.equals(design.index) and r.dropped_rows == len(frame) - len(design)
    new = flights(50, seed=4)
    (theirs,) = patsy.build_design_matrices([design.design_info], new, return_type="dataframe")
    pd.testing.assert_series_equal(r.predict(new), direct.predict(theirs.drop(columns="Intercept")),
                                   check_exact=True)


def test_a_level_the_fit_has_not_seen_is_refused():
    r = subsample.ols("delay ~ distance + C(carrier)", flights())
    with pytest.raises(ValueError, match="'B6' is not one of the levels the fit has"):
        r.predict(flights(20).assign(carrier="B6"))
