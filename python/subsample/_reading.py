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


_SEPARATOR_CHARACTERS = {"comma": ",", "tab": "\t", "semicolon": ";"}
_SAMPLE_ROWS = 2000


def _opened(path: str):
    import gzip

    return gzip.open(path, "rt") if path.endswith(".gz") else open(path, newline="")


def _sample(path: str, separator: Optional[str], decimal: Optional[str], na):
    """The first rows of a file with a header, as pandas reads them (their types tell
    text columns and integers), and the file's separator as pandas spells it; None for
    a file pandas is not asked about (a directory, standard input, one without a
    header, a compressed kind other than gzip)."""
    if path == "-" or os.path.isdir(path) or path.endswith((".zst", ".bz2", ".xz")):
        return None, None
    with _opened(path) as f:
        first = f.readline()
    if separator is None:
        counts = {name: first.count(c) for name, c in _SEPARATOR_CHARACTERS.items()}
        separator = max(counts, key=counts.get) if max(counts.values()) > 0 else "whitespace"
    sep = _SEPARATOR_CHARACTERS.get(separator, r"\s+")
    extra = [] if na is None else list(na)
    sample = pd.read_csv(path, sep=sep, nrows=_SAMPLE_ROWS, decimal="," if decimal == "comma" else ".",
                         na_values=["", "NA", "NaN", "nan", *extra], keep_default_na=False)
    return sample, sep


def _text_columns(sample: pd.DataFrame, wanted: list, dtype: dict, parse_dates: list) -> list:
    texts = ("string", "category", "str", "object", str, object, "bool", bool)
    return [name for name in wanted
            if name in parse_dates or (name in dtype and (dtype[name] in texts or
                                                        isinstance(dtype[name], (pd.CategoricalDtype, pd.StringDtype))))
            or (name not in dtype and not pd.api.types.is_numeric_dtype(sample[name].dtype))
            or pd.api.types.is_bool_dtype(sample[name].dtype)]


def _as_integers(values: np.ndarray) -> Optional[np.ndarray]:
    """The values as int64 where every one is a whole number that a double holds
    exactly; None otherwise."""
    if values.size == 0 or not np.all(np.abs(values) < 2.0 ** 53) or not np.all(values == np.trunc(values)):
        return None
    return values.astype(np.int64)


def read_csv(path, response=None, use=None, missing="error", na=None, separator=None, header=None, decimal=None,
             threads: Optional[int] = None, arrays: bool = False, usecols=None, dtype=None, parse_dates=None,
             text: str = "string") -> Union[pd.DataFrame, Tuple[np.ndarray, np.ndarray]]:
    """Reads a data file with the engine's reader, on every core (or `threads`).

    The file is comma, tab, semicolon or whitespace separated (detected, or named by
    separator "comma", "tab", "semicolon", "whitespace"), with or without a header,
    .gz read as it is decompressed; a directory stands for its part files. response
    and use choose the columns by header name or 1-based number (default the first
    column, and all the others); usecols chooses them as pandas does (names, or
    numbers from 0), in the file's order. na lists the tokens besides NA, NaN, nan and
    the empty field that mean a missing value; missing="drop" leaves out the rows with
    one, else such a row is an error; decimal "comma" reads 1,5 as 1.5.

    Returns a DataFrame of the response and the predictors, in that order, or with
    arrays=True the predictors as a C-contiguous float64 array (n x p) and the
    responses, which fit() and study() then read where they stand. Numbers are the
    engine's (the bits pandas reads with float_precision="round_trip"); a column of
    whole numbers in a file with a header is int64, as pandas gives it. Text columns
    (of a file with a header) are pandas strings, or categoricals with
    text="category", read by pandas, as are columns of dtype (a mapping, as pandas
    spells it: "string", "category", or a number type the column is cast to) and of
    parse_dates (read as dates). Messages of what reading settled are in the frame's
    attrs["notices"]."""
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"path must be a file's path, not {type(path).__name__}")
    path = os.fspath(path)
    if path != "-" and not os.path.exists(path):
        raise FileNotFoundError(f"{path}: no such file or directory")
    text = choice(text, "text", ("string", "category"))
    dtype = {} if dtype is None else dict(dtype)
    parse_dates = [] if parse_dates is None else list(strings(parse_dates, "parse_dates"))
    file_settings(response, use, missing, na, separator, header, decimal)  # the settings checked
    na_tokens = strings(na, "na")
    sample = sep = None
    if not arrays and header is not False:
        sample, sep = _sample(path, separator, decimal, na_tokens)
    names = None if sample is None else [str(c) for c in sample.columns]
    if usecols is not None:
        if names is None:
            raise ValueError("usecols names the columns of a file with a header; give use (and response) here")
        listed = [usecols] if isinstance(usecols, (str, int)) else list(usecols)
        wanted = [names[c] if isinstance(c, int) and not isinstance(c, bool) and 0 <= c < len(names) else c
                  for c in listed]
        absent = [c for c in wanted if c not in names]
        if absent:
            raise ValueError(f"usecols: the file has no column {', '.join(map(repr, absent))}")
        wanted = [c for c in names if c in wanted]
        if response is not None or use is not None:
            raise ValueError("give usecols, or response and use, not both")
    elif names is not None and response is None and use is None:
        wanted = names
    else:
        wanted = None
    texts = [] if wanted is None else _text_columns(sample, wanted, dtype, parse_dates)
    if wanted is not None:
        numbers = [c for c in wanted if c not in texts]
        if not numbers:
            raise ValueError("the file's columns chosen are all text; read them with pandas.read_csv")
        response, use = numbers[0], numbers[1:] or None
    settings = file_settings(response, use, missing, na, separator, header, decimal)
    if texts and missing == "drop":
        raise ValueError("missing='drop' drops rows by the numbers' missing values only, which text columns would "
                         f"not follow: read with missing='error', or leave out {', '.join(map(repr, texts))}")
    threads = whole_number(threads, "threads")
    read = _subsample.read_csv(path, settings, threads)
    if read["problem"]:
        raise ValueError(python_wording(read["problem"]))
    if arrays:
        return read["X"], read["y"]
    frame = pd.DataFrame(read["X"], columns=read["predictor_names"], copy=False)
    frame.insert(0, read["response_name"], read["y"])
    if sample is not None:
        for name in frame.columns:
            if name in sample.columns and pd.api.types.is_integer_dtype(sample[name].dtype) and name not in dtype:
                whole = _as_integers(frame[name].to_numpy())
                if whole is not None:
                    frame[name] = whole
    if texts:
        kinds = {name: ("category" if text == "category" else "string") for name in texts if name not in parse_dates}
        kinds.update({name: dtype[name] for name in texts if name in dtype})
        others = pd.read_csv(path, sep=sep, usecols=texts, dtype=kinds, parse_dates=[c for c in texts if c in parse_dates],
                             na_values=["", "NA", "NaN", "nan", *(na_tokens or [])], keep_default_na=False)
        if len(others) != len(frame):
            raise ValueError(f"the text columns have {len(others)} rows and the numbers {len(frame)}")
        for name in texts:
            frame[name] = others[name].to_numpy() if not isinstance(others[name].dtype, pd.CategoricalDtype) \
                else others[name].array
            if isinstance(others[name].dtype, pd.StringDtype):
                frame[name] = frame[name].astype("string")
    for name, kind in dtype.items():
        if name in frame.columns and name not in texts:
            frame[name] = frame[name].astype(kind)
    if wanted is not None and list(frame.columns) != wanted:
        frame = frame[wanted]
    frame.attrs["notices"] = list(read["notices"])
    frame.attrs["dropped_rows"] = read["dropped_rows"]
    return frame
