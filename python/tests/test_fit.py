"""fit(), ols() and glm(): the same bits as subsample_fit, statsmodels' numbers for
full, and the settings refused in the command line's words."""

import re
import warnings

import numpy as np
import pandas as pd
import pytest

import subsample
from conftest import bits, program, read_program_csv, run, write_rows


@pytest.mark.parametrize("method, k, errors, ties", [
    ("OSMAC_A", 300, "robust", "exact"),
    ("uniform", 250, "ordinary", "exact"),
    ("full", 250, "robust", "exact"),
    ("IBOSS", 120, "ordinary", "all"),
    ("SRHT", 200, "ordinary", "exact"),
    ("LEV_SHRINK", 400, "robust", "exact"),
])
def test_a_seeded_fit_equals_subsample_fit_bit_for_bit(tmp_path, regression_data, method, k, errors, ties):
    X, y = regression_data
    rows = write_rows(tmp_path / "rows.txt", y, X)
    csv = tmp_path / "fit.csv"
    run(program("subsample_fit"), "--data", rows, "--methods", method, "--k", k, "--seed", 11, "--errors", errors,
        "--ties", ties, "--threads", 2, "--csv", csv)
    expected = read_program_csv(csv)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", subsample.SubsampleWarning)
        r = subsample.fit(X, y, method, k=k, seed=11, errors=errors, ties=ties, threads=3,
                          use_t=bool(np.isfinite(expected["df"][0])))
    assert list(bits(r.params)) == list(bits(expected["estimate"]))
    assert list(bits(r.bse)) == list(bits(expected["std_error"]))
    assert list(bits(r.pvalues)) == list(bits(expected["p_value"]))
    assert list(bits(r.conf_int()[0])) == list(bits(expected["lower"]))
    assert list(bits(r.conf_int()[1])) == list(bits(expected["upper"]))
    df = expected["df"][0]
    assert r.df_resid == (df if np.isfinite(df) else r.rows_used - 4)  # the method's, finite
    assert r.rows_used == expected["rows_used"][0]


def test_a_fit_by_irls_equals_subsample_fit_bit_for_bit(tmp_path):
    rng = np.random.default_rng(8)
    X = rng.normal(size=(4000, 2))
    y = (rng.uniform(size=4000) < 1 / (1 + np.exp(-(0.3 + X @ [1.0, -0.5])))).astype(float)
    rows = write_rows(tmp_path / "rows.txt", y, X)
    csv = tmp_path / "fit.csv"
    run(program("subsample_fit"), "--data", rows, "--methods", "OSMAC_A", "--k", 600, "--seed", 4, "--family",
        "binomial", "--csv", csv)
    expected = read_program_csv(csv)
    r = subsample.fit(X, y, "OSMAC_A", k=600, seed=4, family="binomial")
    assert list(bits(r.params)) == list(bits(expected["estimate"]))
    assert list(bits(r.bse)) == list(bits(expected["std_error"]))
    assert r.deviance == expected["deviance"][0]
    assert r.iterations == expected["iterations"][0]


def test_a_poisson_fit_with_an_offset_equals_subsample_fit_bit_for_bit(tmp_path):
    rng = np.random.default_rng(6)
    frame = pd.DataFrame({"distance": rng.lognormal(6, 0.5, 5000), "hour": rng.integers(5, 24, 5000).astype(float),
                          "hours": rng.uniform(0.5, 3, 5000)})
    frame["minutes"] = rng.poisson(frame.hours * np.exp(0.5 + 2e-4 * frame.distance + 0.04 * (frame.hour - 14)))
    frame["log_hours"] = np.log(frame.hours)
    path = tmp_path / "flights.csv"
    frame.to_csv(path, index=False, float_format="%.17g")
    for method, k in (("full", None), ("uniform", 800)):
        csv = tmp_path / "fit.csv"
        sized = [] if k is None else ["--k", k]
        run(program("subsample_fit"), "--data", path, "--response", "minutes", "--use", "distance,hour", "--offset",
            "log_hours", "--family", "poisson", "--methods", method, *sized, "--seed", 2, "--csv", csv)
        expected = read_program_csv(csv)
        r = subsample.fit(frame[["distance", "hour"]], frame.minutes, method, k=k, seed=2, family="poisson",
                          offset=frame.log_hours)
        assert list(bits(r.params)) == list(bits(expected["estimate"])), method
        assert list(bits(r.bse)) == list(bits(expected["std_error"])), method
        assert r.deviance == expected["deviance"][0] and r.iterations == expected["iterations"][0]


def test_every_kind_of_array_gives_the_same_bits(regression_data):
    X, y = regression_data
    whole = np.round(X * 100)  # values that every type below holds exactly
    reference = subsample.fit(whole, y, "OSMAC_A", k=500, seed=2)
    kinds = {
        "Fortran order": np.asfortranarray(whole),
        "int64": whole.astype(np.int64),
        "int32, strided": np.repeat(whole.astype(np.int32), 2, axis=1)[:, ::2],
        "float32": whole.astype(np.float32),
        "DataFrame of mixed blocks": pd.DataFrame({"a": whole[:, 0].astype(np.int16), "b": whole[:, 1],
                                                   "c": whole[:, 2].astype(np.float32)}),
        "list of rows": whole.tolist(),
    }
    for kind, given in kinds.items():
        r = subsample.fit(given, pd.Series(y), "OSMAC_A", k=500, seed=2)
        assert list(bits(r.params)) == list(bits(reference.params)), kind
        assert list(bits(r.bse)) == list(bits(reference.bse)), kind


def test_the_columns_of_a_data_frame_name_the_coefficients(regression_data):
    X, y = regression_data
    frame = pd.DataFrame(X, columns=["distance", "hour", "load"])
    r = subsample.fit(frame, pd.Series(y, name="delay"), "IBOSS", k=300, seed=1)
    for table in (r.params, r.bse, r.tvalues, r.pvalues, r.conf_int(), r.cov_params()):
        assert list(table.index) == ["const", "distance", "hour", "load"]
    assert list(r.cov_params().columns) == ["const", "distance", "hour", "load"]
    assert r.method == "IBOSS" and r.k == 300 and r.nobs == 3000 and r.seconds > 0
    assert "distance" in r.summary().as_text()


def test_the_array_is_left_as_it_was(regression_data):
    X, y = regression_data
    X = X.copy()
    before = X.copy()
    for method in ("SRHT", "full", "IBOSS"):
        subsample.fit(X, y, method, k=None if method == "full" else 400, seed=1)
    assert np.array_equal(bits(X), bits(before))


def test_full_equals_statsmodels_ols(flights_csv):
    sm = pytest.importorskip("statsmodels.api")
    frame = pd.read_csv(flights_csv, float_precision="round_trip")
    X = frame[["distance", "hour", "weekday"]]
    exog = sm.add_constant(X)
    for errors, cov_type in (("robust", "HC1"), ("ordinary", "nonrobust")):
        ours = subsample.fit(X, frame["delay"], "full", errors=errors)
        theirs = sm.OLS(frame["delay"], exog).fit(cov_type=cov_type)
        for name in ("params", "bse", "tvalues"):
            np.testing.assert_allclose(getattr(ours, name), getattr(theirs, name), rtol=1e-9, err_msg=name)
        np.testing.assert_allclose(ours.cov_params(), theirs.cov_params(), rtol=1e-9)
        np.testing.assert_allclose(ours.conf_int(0.1), theirs.conf_int(0.1), rtol=1e-9)
        np.testing.assert_allclose(ours.predict(X), theirs.predict(exog), rtol=1e-9)
        # p-values far out in the tails are the two t distributions' rounding
        moderate = theirs.pvalues > 1e-12
        np.testing.assert_allclose(ours.pvalues[moderate], theirs.pvalues[moderate], rtol=1e-6)
        assert ours.df_resid == theirs.df_resid and ours.nobs == theirs.nobs


def test_a_formula_fits_the_design_patsy_makes(flights_csv):
    patsy = pytest.importorskip("patsy")
    frame = pd.read_csv(flights_csv, float_precision="round_trip")
    r = subsample.ols("delay ~ distance + hour + C(weekday)", data=frame, method="OSMAC_A", k=2000, seed=9)
    y, design = patsy.dmatrices("delay ~ distance + hour + C(weekday)", frame, return_type="dataframe")
    direct = subsample.fit(design.drop(columns="Intercept"), y["delay"], "OSMAC_A", k=2000, seed=9)
    assert list(r.params.index) == list(design.columns)
    assert list(bits(r.params)) == list(bits(direct.params))
    np.testing.assert_array_equal(r.predict(frame.iloc[:50]), direct.predict(design.iloc[:50, 1:]))
    sm = pytest.importorskip("statsmodels.formula.api")
    full = subsample.ols("delay ~ distance + hour + C(weekday)", data=frame, method="full", errors="ordinary")
    np.testing.assert_allclose(full.params, sm.ols("delay ~ distance + hour + C(weekday)", frame).fit().params,
                               rtol=1e-9)


def test_glm_full_equals_statsmodels_glm():
    sm = pytest.importorskip("statsmodels.api")
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({"distance": rng.lognormal(6, 0.5, 5000), "hour": rng.integers(5, 24, 5000)})
    frame["late"] = (rng.uniform(size=5000) < 1 / (1 + np.exp(-(-1 + 5e-4 * frame.distance)))).astype(float)
    for family in ("binomial", sm.families.Binomial()):
        ours = subsample.glm("late ~ distance + hour", frame, family=family, method="full", errors="ordinary")
        theirs = sm.GLM(frame.late, sm.add_constant(frame[["distance", "hour"]]), family=sm.families.Binomial()).fit()
        np.testing.assert_allclose(ours.params.to_numpy(), theirs.params.to_numpy(), rtol=1e-7)
        np.testing.assert_allclose(ours.predict(frame), theirs.predict(), rtol=1e-7)


def test_a_separated_fit_warns_with_its_own_class_and_reports_the_separating_column_as_infinite():
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({"x": rng.normal(size=400), "level": (np.arange(1, 401) % 40 == 0).astype(float)})
    frame["y"] = (rng.uniform(size=400) < 1 / (1 + np.exp(-frame.x))).astype(float)
    frame.loc[frame.level == 1, "y"] = 0.0
    with pytest.warns(subsample.SeparationWarning, match=re.escape("separated: 10 of them by level (-Inf)")):
        fit = subsample.glm("y ~ x + level", frame, family="binomial", method="full")
    assert fit.params["level"] == -np.inf and np.isnan(fit.bse["level"]) and np.isnan(fit.tvalues["level"])
    assert issubclass(subsample.SeparationWarning, subsample.SubsampleWarning)


def test_a_one_class_sample_is_refused_with_the_reason():
    rng = np.random.default_rng(2)
    X = pd.DataFrame({"x": rng.normal(size=4000)})
    y = pd.Series((np.arange(4000) % 1000 == 0).astype(float))
    with pytest.warns(subsample.SubsampleWarning, match="the 50 rows drawn hold no 1"):
        fit = subsample.fit(X, y, "uniform", k=50, seed=1, family="binomial")
    assert fit.params.isna().all()


@pytest.mark.parametrize("call, error, words", [
    (lambda X, y: subsample.fit(X, y, "OSMAC_A", k=2), ValueError, "OSMAC_A needs k ≥ 4 for 3 predictors; k 2"),
    (lambda X, y: subsample.fit(X, y, "OSMAC_A", k=5000), ValueError, "k 5000 is more than the 3000 rows"),
    (lambda X, y: subsample.fit(X, y, "bogus"), ValueError, "method: 'bogus' is no method"),
    (lambda X, y: subsample.fit(X, y, "all"), ValueError, "method: 'all' names several methods"),
    (lambda X, y: subsample.fit(X, y, "full", level=1.5), ValueError, "level must be a number between 0 and 1"),
    (lambda X, y: subsample.fit(X, y, "full", k=2.5), TypeError, "k must be a whole number"),
    (lambda X, y: subsample.fit(X, y, "full", k=0), ValueError, "k must be a whole number from 1"),
    (lambda X, y: subsample.fit(X, y, "full", seed=-1), ValueError, "seed must be a whole number from 0 to 4294967295"),
    (lambda X, y: subsample.fit(X, y, "full", errors="HC1"), ValueError, "errors must be one of 'robust', 'ordinary'"),
    (lambda X, y: subsample.fit(X, y, "full", family="gamma"), ValueError, "family must be one of"),
    (lambda X, y: subsample.fit(X, y, "IBOSS", family="binomial"), ValueError, "IBOSS"),
    (lambda X, y: subsample.fit(X, y[:10], "full"), ValueError, "y must hold 3000 values"),
    (lambda X, y: subsample.fit(X.astype(str), y, "full"), TypeError, "X holds values of type"),
    (lambda X, y: subsample.fit(pd.DataFrame({"g": ["a"] * 3000}), y, "full"), TypeError, "X: column 'g'"),
    (lambda X, y: subsample.fit(np.where(X > 3, np.nan, X), y, "full"), ValueError, "NA/NaN/Inf in the predictors"),
    (lambda X, y: subsample.fit(X, np.where(y > 3, np.inf, y), "full"), ValueError, "NA/NaN/Inf in the response"),
    (lambda X, y: subsample.fit(X[:, 0, None, None], y, "full"), ValueError, "X must be two-dimensional"),
    (lambda X, y: subsample.fit(np.lib.stride_tricks.as_strided(X, shape=(50_000_000, 50), strides=(0, 0)),
                                np.lib.stride_tricks.as_strided(y, shape=(50_000_000,), strides=(0,)), "full"),
     ValueError, "more than the 2147483647 a data set may hold"),
    (lambda X, y: subsample.ols("y ~ x - 1", pd.DataFrame({"y": y, "x": X[:, 0]})), ValueError, "no intercept"),
])
def test_bad_settings_are_refused_naming_the_argument(regression_data, call, error, words):
    X, y = regression_data
    with pytest.raises(error, match=re.escape(words)):
        call(X, y)


def test_a_failed_internal_check_is_an_exception():
    with pytest.raises(RuntimeError, match="Assertion"):
        subsample._subsample.family_means("no family", np.zeros(3))
    assert len(subsample.methods()) > 0  # the interpreter goes on


def test_a_fit_of_more_rows_than_k_says_why():
    X = np.repeat(np.arange(10.0), 100).reshape(-1, 1)
    y = X[:, 0] + np.random.default_rng(1).normal(size=1000)
    with pytest.warns(subsample.SubsampleWarning, match='ties="all" takes every tied row'):
        r = subsample.fit(X, y, "IBOSS", k=20, ties="all", seed=1)
    assert r.rows_used > 20


def test_the_method_table():
    table = subsample.methods()
    assert list(table.columns) == ["name", "description", "in_all", "in_study", "minimum_k", "errors", "robust",
                                   "families"]
    assert table["name"].iloc[0] == "full" and table["minimum_k"].iloc[0] is None
    assert set(subsample.families()["name"]) >= {"gaussian", "binomial", "poisson"}


def test_an_aliased_column_is_warned_and_its_coefficient_is_nan():
    rng = np.random.default_rng(5)
    distance = rng.uniform(100, 300, size=500)
    X = pd.DataFrame({"distance": distance, "km": 1.609 * distance, "other": rng.normal(size=500)})
    y = 0.01 * distance + rng.normal(size=500)
    with pytest.warns(subsample.SubsampleWarning,
                      match=r"^full: km is aliased with the other columns \(rank 3 of 4\)$"):
        r = subsample.fit(X, y, "full")
    assert list(r.aliased) == [False, False, True, False]
    assert np.isnan(r.params["km"]) and np.isfinite(r.params["distance"])


@pytest.mark.parametrize("method", ["uniform", "OSMAC_A", "full"])
def test_rows_drawn_and_prob_are_the_rows_subsample_fit_saves(tmp_path, regression_data, method):
    X, y = regression_data
    rows = write_rows(tmp_path / "rows.txt", y, X)
    saved = tmp_path / "saved.csv"
    run(program("subsample_fit"), "--data", rows, "--methods", method, "--k", 300, "--seed", 11,
        "--save-rows", saved)
    table = pd.read_csv(saved, float_precision="round_trip")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", subsample.SubsampleWarning)
        r = subsample.fit(X, y, method, k=300, seed=11)
    assert list(r.rows_drawn) == list(np.repeat(table["row"], table["multiplicity"]))
    assert list(bits(r.prob)) == list(bits(np.repeat(table["probability"], table["multiplicity"])))
    assert len(r.rows_drawn) == (0 if method == "full" else 300)
