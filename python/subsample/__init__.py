"""Subsampling estimators for linear regression and GLMs on big data.

    import subsample
    subsample.methods()                                  # the method table
    r = subsample.fit(X, y)                              # every row; statsmodels' names: r.params, r.rsquared, r.summary()
    r = subsample.fit(X, y, "OSMAC_A", k=5000, seed=1)   # a subsample of k rows
    r = subsample.ols("delay ~ distance + C(weekday)", data=df, method="IBOSS")
    s = subsample.study(X=X, y=y, k=[1000, 4000], reps=100, seed=1)   # the --csv rows
    subsample.summarize(s); subsample.plot(s)
    df = subsample.read_csv("flights.csv.gz")

The numbers are the engine's, the same bits as the command-line programs give for
the same data, options and seed."""

__version__ = "0.1.0"

from ._fit import SeparationWarning, SubsampleWarning, fit
from ._formulas import glm, ols
from ._reading import read_csv
from ._results import FitResult, FitSummary, Model, PredictionResults
from ._study import plot, study, summarize
from ._tables import families, methods

__all__ = ["FitResult", "FitSummary", "Model", "PredictionResults", "SeparationWarning", "SubsampleWarning", "__version__", "families", "fit", "glm", "methods", "ols", "plot",
           "read_csv", "study", "summarize"]
