"""study(), summarize() and plot(): the same rows as subsample_study --csv, the
figures it prints, and Ctrl-C."""

import re
import signal
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import subsample
from conftest import bits, program, read_program_csv, run, write_rows

METHODS = ["full", "uniform", "IBOSS", "SLEV", "OSMAC_A", "SRHT"]


def study_data():
    rng = np.random.default_rng(5)
    X = np.column_stack([rng.standard_t(3, 1500), rng.uniform(size=1500), rng.normal(size=1500)])
    return X, X @ [1.0, -1.0, 2.0] + rng.normal(size=1500)


def program_rows(csv, coefficients):
    """subsample_study's rows, the columns a coefficient each (est_0, ...) named by it
    as the module names them."""
    return read_program_csv(csv).rename(columns=lambda c: re.sub(r"_(\d+)$", lambda m: "_" + coefficients[int(m[1])], c))


def assert_same_rows(ours, expected):
    assert list(ours.columns) == list(expected.columns)
    for name in expected.columns:
        if name == "time_s":
            continue
        if expected[name].dtype.kind in "fiu":
            assert list(bits(ours[name])) == list(bits(expected[name])), name
        else:
            assert list(ours[name]) == list(expected[name]), name


def test_a_seeded_study_equals_subsample_studys_csv(tmp_path):
    X, y = study_data()
    rows = write_rows(tmp_path / "rows.txt", y, X)
    csv = tmp_path / "study.csv"
    run(program("subsample_study"), "--data", rows, "--k", "40,160", "--reps", 12, "--seed", 7, "--methods",
        ",".join(METHODS), "--threads", 3, "--csv", csv)
    ours = subsample.study(X=X, y=y, k=[40, 160], reps=12, seed=7, methods=METHODS, threads=3)
    assert_same_rows(ours, program_rows(csv, ["const", "x1", "x2", "x3"]))


@pytest.mark.filterwarnings("ignore::subsample.SubsampleWarning")  # IBOSS on the hours' ties
def test_a_study_of_a_file_and_of_a_design_equal_the_programs(tmp_path, flights_csv):
    for options, settings, coefficients in [
        (["--data", flights_csv, "--response", "delay", "--use", "distance,hour", "--k", "300", "--reps", "6",
          "--errors", "robust", "--noise", "each"],
         dict(file=flights_csv, response="delay", use=["distance", "hour"], k=300, reps=6, errors="robust",
              noise="each"), ["const", "distance", "hour"]),
        (["--design", "lognormal", "--rows", "3000,6000", "--predictors", "4", "--k", "100", "--reps", "5",
          "--ties", "exact"],
         dict(design="lognormal", rows=[3000, 6000], predictors=4, k=100, reps=5, ties="exact"),
         ["const", "x1", "x2", "x3", "x4"]),
    ]:
        csv = tmp_path / "study.csv"
        run(program("subsample_study"), *options, "--seed", 3, "--methods", "full,IBOSS,LEV_UNW,countsketch",
            "--csv", csv)
        ours = subsample.study(**settings, seed=3, methods=["full", "IBOSS", "LEV_UNW", "countsketch"])
        assert_same_rows(ours, program_rows(csv, coefficients))


def test_a_study_of_a_formula_is_the_study_of_its_design(flights_csv):
    patsy = pytest.importorskip("patsy")
    frame = pd.read_csv(flights_csv, float_precision="round_trip")
    formula = "delay ~ distance + hour + C(weekday)"
    y, design = patsy.dmatrices(formula, frame, return_type="dataframe")
    settings = dict(k=[500, 2000], reps=4, seed=2, methods=["full", "uniform", "OSMAC_A"], noise="each")
    ours = subsample.study(formula, data=frame, **settings)
    direct = subsample.study(X=design.iloc[:, 1:], y=y.iloc[:, 0], **settings)
    assert_same_rows(ours, direct.rename(columns=lambda name: name.replace("_const", "_Intercept")))
    # A column a coefficient, named by it: the intercept, 2 slopes and 6 weekdays.
    assert [name[4:] for name in ours.columns if name.startswith("err_")] == list(design.columns)
    assert ours["seed"].dtype == np.int64 and (ours["seed"] == 2).all()


def test_the_summary_shows_the_figures_subsample_study_prints():
    printed = run(program("subsample_study"), "--design", "lognormal", "--rows", "3000,6000", "--predictors", 4,
                  "--k", 100, "--reps", 15, "--seed", 3, "--methods", "full,new,IBOSS_ADJUST,LEV_UNW,countsketch")
    lines = [line.split() for line in printed.splitlines() if line.strip() and not line.startswith("#")]
    header, table = lines[0], lines[1:]
    s = subsample.summarize(subsample.study(design="lognormal", rows=[3000, 6000], predictors=4, k=100, reps=15,
                                            seed=3, methods=["full", "new", "IBOSS_ADJUST", "LEV_UNW",
                                                             "countsketch"]))
    assert len(s) == len(table)
    shown = {"mse_x1000": "%.6g", "se_x1000": "%.6g", "intercept": "%.6g", "slopes": "%.6g", "cover95": "%.3f",
             "se/sd": "%.3f"}
    for row, line in zip(s.itertuples(index=False), table):
        values = dict(zip(s.columns, row))
        printed_row = dict(zip(header, line))
        assert printed_row["method"] == values["method"]
        for column, form in shown.items():
            assert printed_row[column] in (form % values[column], "-"), (values["method"], column)


def test_a_plot_draws_every_method(tmp_path):
    pytest.importorskip("matplotlib")
    import matplotlib

    matplotlib.use("Agg")
    s = subsample.study(design="t", rows=4000, k=[100, 400], reps=4, seed=1, methods=["full", "uniform", "IBOSS"])
    ax = subsample.plot(s, path=tmp_path / "sweep.png")
    assert (tmp_path / "sweep.png").stat().st_size > 0
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["full", "uniform", "IBOSS"]
    assert ax.get_xscale() == "log" and ax.get_yscale() == "log"


@pytest.mark.parametrize("settings, error, words", [
    (dict(design="t", rows=3000, k=1, methods="OSMAC_A"), ValueError, "OSMAC_A needs k ≥ 9 for 8 predictors; k 1"),
    (dict(design="t", rows=3000, methods=["full", "full"]), ValueError, "full"),
    (dict(design="t", rows=3000, noise="some"), ValueError, "noise must be one of"),
    (dict(design="t", rows=3000, reps=0), ValueError, "reps must be a whole number from 1"),
    (dict(design="t", rows=3000, X=np.zeros((3, 1)), y=np.zeros(3)), ValueError, "give the data once"),
    (dict(rows=3000), ValueError, "rows is the size of a generated data set"),
    (dict(design="t", rows=3000, response="y"), ValueError, "response choose the columns of a file"),
])
def test_bad_settings_are_refused_naming_the_argument(settings, error, words):
    with pytest.raises(error, match=re.escape(words)):
        subsample.study(**settings)


def test_ctrl_c_stops_a_long_study_and_the_interpreter_goes_on():
    child = textwrap.dedent("""
        import subsample
        def progress(done, total):
            print("running", flush=True)
        try:
            subsample.study(design="t", rows=200000, k=2000, reps=100000, seed=1, methods=["full", "SLEV"],
                            threads=2, progress=progress)
            print("finished")
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print("alive", len(subsample.methods()), flush=True)
    """)
    process = subprocess.Popen([sys.executable, "-c", child], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    assert process.stdout.readline().strip() == "running"
    process.send_signal(signal.SIGINT)
    out, err = process.communicate(timeout=60)
    assert process.returncode == 0, err
    assert "finished" not in out and "interrupted" in out and f"alive {len(subsample.methods())}" in out, out + err
