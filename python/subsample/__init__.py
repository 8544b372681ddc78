"""Subsampling estimators for linear regression and GLMs on big data.

    import subsample
    subsample.methods()                                  # the method table
    r = subsample.fit(X, y, "OSMAC_A", k=5000, seed=1)   # statsmodels' names: r.params, r.bse, r.summary()
    r = subsample.ols("delay ~ distance + C(weekday)", data=df, method="IBOSS")
    s = subsample.study(X=X, y=y, k=[1000, 4000], reps=100, seed=1)   # the --csv rows
    subsample.summarize(s); subsample.plot(s)
    df = subsample.read_csv("flights.csv.gz")

The numbers are the engine's, the same bits as the command-line programs give for
the same data, options and seed."""

from ._fit import SeparationWarning, SubsampleWarning, fit
from ._formulas import glm, ols
from ._reading import read_csv
from ._results import FitResult, FitSummary
from ._study import plot, study, summarize
from ._tables import families, methods

__all__ = ["FitResult", "FitSummary", "SeparationWarning", "SubsampleWarning", "families", "fit", "glm", "methods", "ols", "plot",
           "read_csv", "study", "summarize"]
