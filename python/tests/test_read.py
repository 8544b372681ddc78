"""read_csv(): the engine's reader, its values the bits pandas reads, its arrays used
where they stand."""

import gzip
import re

import numpy as np
import pandas as pd
import pytest

import subsample
from conftest import bits


def test_the_values_are_those_pandas_reads(flights_csv):
    ours = subsample.read_csv(flights_csv)
    theirs = pd.read_csv(flights_csv, float_precision="round_trip")
    assert list(ours.columns) == list(theirs.columns)
    for name in theirs.columns:
        assert list(bits(ours[name])) == list(bits(theirs[name].astype(float))), name


def test_columns_chosen_by_name_and_number(flights_csv):
    ours = subsample.read_csv(flights_csv, response="delay", use=["hour", 2])
    theirs = pd.read_csv(flights_csv, float_precision="round_trip")
    assert list(ours.columns) == ["delay", "hour", "distance"]
    assert list(bits(ours["hour"])) == list(bits(theirs["hour"].astype(float)))


def test_the_arrays_fit_without_a_copy(flights_csv):
    X, y = subsample.read_csv(flights_csv, arrays=True, threads=2)
    assert X.flags.c_contiguous and X.dtype == np.float64 and X.shape == (20000, 3) and y.shape == (20000,)
    frame = pd.read_csv(flights_csv, float_precision="round_trip")
    direct = subsample.fit(frame.iloc[:, 1:], frame["delay"], "OSMAC_A", k=1000, seed=5)
    assert list(bits(subsample.fit(X, y, "OSMAC_A", k=1000, seed=5).params)) == list(bits(direct.params))


def test_a_dialect_and_missing_values(tmp_path):
    path = tmp_path / "semicolons.csv.gz"
    with gzip.open(path, "wt") as out:
        out.write("y;a;b\n1,5;2;3\nNA;1;1\n2,25;-;4\n3;4,5;5\n4;1;0,5\n")
    frame = subsample.read_csv(path, missing="drop", na="-", decimal="comma")
    assert frame.to_dict("list") == {"y": [1.5, 3.0, 4.0], "a": [2.0, 4.5, 1.0], "b": [3.0, 5.0, 0.5]}
    assert frame.attrs["dropped_rows"] == 2
    with pytest.raises(ValueError, match="missing"):
        subsample.read_csv(path, na="-", decimal="comma")


@pytest.mark.parametrize("settings, error, words", [
    (dict(path="/no/such/file.csv"), FileNotFoundError, "/no/such/file.csv"),
    (dict(response="speed"), ValueError, "speed"),
    (dict(separator="pipe"), ValueError, "separator must be one of"),
    (dict(missing="skip"), ValueError, "missing must be one of 'error', 'drop'"),
    (dict(header="yes"), TypeError, "header must be True or False"),
    (dict(path=3), TypeError, "path must be a file's path"),
])
def test_bad_settings_are_refused(flights_csv, settings, error, words):
    settings = {"path": flights_csv, **settings}
    with pytest.raises(error, match=re.escape(words)):
        subsample.read_csv(**settings)


@pytest.fixture
def mixed_csv(tmp_path):
    path = tmp_path / "mixed.csv"
    path.write_text("delay,carrier,weekday,distance,day\n"
                    "1.5,AA,1,250.25,2026-01-05\n"
                    "-2,DL,3,1200,2026-01-06\n"
                    "0.125,AA,7,88.5,2026-01-07\n"
                    "4,,2,910,2026-01-08\n")
    return path


def test_text_columns_are_strings_or_categoricals_and_whole_numbers_int64(mixed_csv):
    theirs = pd.read_csv(mixed_csv, dtype={"carrier": "string"}, parse_dates=["day"])
    for text, kind in (("string", pd.StringDtype()), ("category", pd.CategoricalDtype(["AA", "DL"]))):
        ours = subsample.read_csv(mixed_csv, text=text, parse_dates=["day"])
        assert list(ours.columns) == list(theirs.columns)
        assert ours["carrier"].dtype == kind and ours["carrier"].isna().tolist() == [False, False, False, True]
        assert ours["weekday"].dtype == np.int64 and ours["day"].dtype == theirs["day"].dtype
        for name in ("delay", "weekday", "distance", "day"):
            pd.testing.assert_series_equal(ours[name], theirs[name], check_exact=True)
    chosen = subsample.read_csv(mixed_csv, usecols=[3, "delay", "weekday"], dtype={"weekday": "float64"})
    assert list(chosen.columns) == ["delay", "weekday", "distance"] and chosen["weekday"].dtype == np.float64


def test_a_formula_on_what_the_reader_reads_labels_whole_levels(flights_csv):
    frame = subsample.read_csv(flights_csv)
    r = subsample.ols("delay ~ distance + C(weekday)", frame)
    assert "C(weekday)[T.2]" in r.params.index
