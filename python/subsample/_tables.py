"""The engine's tables as DataFrames."""

from __future__ import annotations

import pandas as pd

from . import _subsample


def methods() -> pd.DataFrame:
    """The method table, a row a method: name, description, whether `all` runs it,
    whether data_analysis's study does, the minimum k as a rule in p (None for none),
    the rule of its standard errors, whether it offers the robust (HC1) ones, and the
    families it fits."""
    return pd.DataFrame(_subsample.method_table())


def families() -> pd.DataFrame:
    """The families: name, link, the responses each takes and whether IRLS fits it."""
    return pd.DataFrame(_subsample.family_table())
