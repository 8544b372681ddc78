"""read_csv(): the engine's reader."""

from __future__ import annotations

import os
from typing import Optional, Tuple, Union

import numpy as np
import pandas as pd

from . import _subsample
from ._arguments import choice, columns_named, flag, python_wording, strings, whole_number

SEPARATORS = ("comma", "tab", "semicolon", "whitespace")


def file_settings(response, use, missing, na, separator, header, decimal):
    """The column and dialect settings of a file, as the command line's options take
    them; only those given."""
    settings = {
        "response": columns_named(response, "response"),
        "use": columns_named(use, "use"),
        "missing": [choice(missing, "missing", ("error", "drop"))],
        "na": strings(na, "na"),
        "separator": None if separator is None else [choice(separator, "separator", SEPARATORS)],
        "header": flag(header, "header"),
        "decimal": None if decimal is None else [choice(decimal, "decimal", ("dot", "comma"))],
    }
    if settings["response"] is not None and len(settings["response"]) != 1:
        raise ValueError("response must be one column name or number")
    return {name: value for name, value in settings.items() if value is not None}


def read_csv(path, response=None, use=None, missing="error", na=None, separator=None, header=None, decimal=None,
             threads: Optional[int] = None, arrays: bool = False) -> Union[pd.DataFrame, Tuple[np.ndarray, np.ndarray]]:
    """Reads a data file with the engine's reader, on every core (or `threads`).

    The file is comma, tab, semicolon or whitespace separated (detected, or named by
    separator "comma", "tab", "semicolon", "whitespace"), with or without a header,
    .gz read as it is decompressed; a directory stands for its part files. response
    and use choose the columns by header name or 1-based number (default the first
    column, and all the others); na lists the tokens besides NA, NaN, nan and the empty
    field that mean a missing value; missing="drop" leaves out the rows with one, else
    such a row is an error; decimal "comma" reads 1,5 as 1.5.

    Returns a DataFrame of the response and the predictors, in that order, or with
    arrays=True the predictors as a C-contiguous float64 array (n x p) and the
    responses, which fit() and study() then read where they stand. Messages of what
    reading settled are in the frame's attrs["notices"]."""
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a file's path, not {type(path).__name__}")
    path = os.fspath(path)
    if path != "-" and not os.path.exists(path):
        raise FileNotFoundError(f"{path}: no such file or directory")
    settings = file_settings(response, use, missing, na, separator, header, decimal)
    threads = whole_number(threads, "threads")
    read = _subsample.read_csv(path, settings, threads)
    if read["problem"]:
        raise ValueError(python_wording(read["problem"]))
    if arrays:
        return read["X"], read["y"]
    frame = pd.DataFrame(read["X"], columns=read["predictor_names"], copy=False)
    frame.insert(0, read["response_name"], read["y"])
    frame.attrs["notices"] = list(read["notices"])
    frame.attrs["dropped_rows"] = read["dropped_rows"]
    return frame
