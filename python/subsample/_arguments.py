"""The module's side of the argument checks, before the engine sees a setting.

A value of the wrong kind is a TypeError, a value of the right kind outside what the
setting takes a ValueError; both name the setting by its Python argument."""

import numbers
import re

import numpy as np

from . import _subsample

INT_MAX = 2**31 - 1


def whole_number(value, name, lowest=None, highest=None):
    """`value` as an int, or None for None: by default in the engine's range of the
    setting `name`, or from 1 to INT_MAX (a column's number) for a name that is none."""
    if value is None:
        return None
    if lowest is None:
        lowest, highest = _subsample.setting_range(name) or (1, INT_MAX)
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a whole number, not a bool")
    if isinstance(value, numbers.Integral):
        number = int(value)
    elif isinstance(value, numbers.Real) and float(value).is_integer():
        number = int(value)
    else:
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__} {value!r}")
    if not lowest <= number <= highest:
        raise ValueError(f"{name} must be a whole number from {lowest} to {highest}, not {number}")
    return number


def whole_numbers(values, name, lowest=None, highest=None):
    """One whole number or a sequence of them, as a list of ints; None for None."""
    if values is None:
        return None
    if isinstance(values, (str, bytes)):
        raise TypeError(f"{name} must be whole numbers, not a string")
    if np.ndim(values) == 0:
        values = [values]
    numbers_ = [whole_number(v, name, lowest, highest) for v in values]
    if not numbers_:
        raise ValueError(f"{name} must be one or more whole numbers")
    return numbers_


def seed_of(seed):
    """The seed of every random choice: None (the clock), or a whole number as the
    command line's --seed takes it."""
    return whole_number(seed, "seed")


def one_string(value, name):
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, not {type(value).__name__}")
    return value


def strings(values, name):
    """One string or a sequence of them, as a list; None for None."""
    if values is None:
        return None
    if isinstance(values, str):
        return [values]
    try:
        listed = list(values)
    except TypeError:
        raise TypeError(f"{name} must be a string or a list of strings, not {type(values).__name__}") from None
    for v in listed:
        if not isinstance(v, str):
            raise TypeError(f"{name} must be strings, not {type(v).__name__} {v!r}")
    if not listed:
        raise ValueError(f"{name} names nothing")
    return listed


def columns_named(values, name):
    """Column names or 1-based numbers, as the command line takes them (strings)."""
    if values is None:
        return None
    if isinstance(values, (str, numbers.Integral)) and not isinstance(values, bool):
        values = [values]
    listed = []
    for v in values:
        if isinstance(v, str):
            if not v:
                raise ValueError(f"{name} names an empty column")
            listed.append(v)
        else:
            listed.append(str(whole_number(v, name)))
    if not listed:
        raise ValueError(f"{name} names no column")
    return listed


def choice(value, name, choices):
    if not isinstance(value, str):
        raise TypeError(f"{name} must be one of {', '.join(map(repr, choices))}, not {type(value).__name__}")
    if value not in choices:
        raise ValueError(f"{name} must be one of {', '.join(map(repr, choices))}, not {value!r}")
    return value


def flag(value, name):
    if value is None:
        return None
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return bool(value)


def level_of(level, name="level"):
    if isinstance(level, (bool, np.bool_)) or not isinstance(level, numbers.Real):
        raise TypeError(f"{name} must be a number between 0 and 1, such as 0.95")
    level = float(level)
    if not 0.0 < level < 1.0:
        raise ValueError(f"{name} must be a number between 0 and 1, such as 0.95, not {level!r}")
    return level


def positive_number(value, name):
    if value is None:
        return None
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    return float(value)


# The settings whose values the engine's words put after them ("{ties} all").
_VALUED = ("ties", "errors", "noise", "missing")


def python_wording(text, names=None):
    """The engine's words with each setting in braces ("{k} 5000 is more than ...")
    named by its Python argument: `names` maps a setting to its argument where they
    differ, otherwise a dash becomes an underscore; a setting before its value ("{ties}
    all") is the argument a call gives (ties="all"). A doubled brace, the user's own
    text, is made single."""
    names = names or {}

    def argument(setting):
        return names.get(setting, setting.replace("-", "_"))

    valued = "|".join(_VALUED)
    text = re.sub(r"(?<!\{)\{(" + valued + r")\} ([a-z]+)\b", lambda m: f'{argument(m.group(1))}="{m.group(2)}"', text)
    text = re.sub(r"(?<!\{)\{([a-z_-]+)\}(?!\})", lambda m: argument(m.group(1)), text)
    return text.replace("{{", "{").replace("}}", "}")
