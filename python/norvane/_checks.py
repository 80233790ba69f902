"""Checks of the arguments the Python layer is given, with messages that
name the argument as the caller wrote it, and the package's warnings."""

from __future__ import annotations

import math
import numbers
import re
import warnings
from typing import Any, Dict, Iterable, Optional, Tuple

import numpy as np


class NorvaneWarning(UserWarning):
    """What the command warns about: a file shorter than its header says,
    samples that are not finite, samples clipped on writing, a constant
    input that a unit reads by its own rules (a wavelet kind out of range)."""


def warn_all(texts: Iterable[str], stacklevel: int = 3) -> None:
    for text in texts:
        warnings.warn(text, NorvaneWarning, stacklevel=stacklevel)


def _type_name(value: Any) -> str:
    return type(value).__name__


def integer(name: str, value: Any, low: int, high: int) -> int:
    """``value`` as an int from ``low`` to ``high``: TypeError for a
    non-integer (2.5, "3", True), ValueError out of the range."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name}= must be an integer, not {_type_name(value)} {value!r}")
    number = int(value)
    if not low <= number <= high:
        raise ValueError(f"{name}={number}: must be from {low} to {high}")
    return number


def number(name: str, value: Any, low: Optional[float] = None, high: Optional[float] = None,
           above: Optional[float] = None) -> float:
    """``value`` as a finite float within the bounds given (``above``: a
    bound it must exceed)."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name}= must be a number, not {_type_name(value)} {value!r}")
    x = float(value)
    if not math.isfinite(x):
        raise ValueError(f"{name}={x}: must be a finite number")
    if above is not None and not x > above:
        raise ValueError(f"{name}={x:g}: must be above {above:g}")
    if (low is not None and x < low) or (high is not None and x > high):
        raise ValueError(f"{name}={x:g}: must be from {low:g} to {high:g}")
    return x


def sample_rate(value: Any) -> float:
    if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)):
        x = float(value)
        if not (math.isfinite(x) and x > 0):
            raise ValueError(f"sample_rate={x:g}: must be a positive number of samples per second")
    return number("sample_rate", value)


def flag(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name}= must be True or False, not {_type_name(value)} {value!r}")
    return bool(value)


def text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name}= must be a string, not {_type_name(value)} {value!r}")
    return value


def stretch(name: str, value: Any) -> Tuple[float, float]:
    """``value`` as ``(start, end)`` seconds: a pair of real numbers (their
    range is the library's to check)."""
    try:
        start, end = value
    except (TypeError, ValueError):
        raise TypeError(f"{name}= must be (start, end) in seconds, not {_type_name(value)} {value!r}") from None
    return number(name, start), number(name, end)


def wavelet(value: Any) -> Any:
    if isinstance(value, str):
        return value
    return integer("wavelet", value, 0, 41)


def max_memory(value: Any) -> int:
    """Bytes a graph may ask for (0: the command's default, a quarter of the
    machine's memory and at most 2 GiB)."""
    if value is None:
        return 0
    return integer("max_memory", value, 1, 2**63 - 1)


def samples(x: Any, channels_first: bool) -> Any:
    """``x`` in the package's (frames, channels) layout: a view, no copy."""
    if not flag("channels_first", channels_first):
        return x
    a = np.asarray(x)
    if a.ndim != 2:
        raise ValueError(f"channels_first=True needs a 2-D array (channels, frames), not shape {a.shape}")
    return a.T


def laid_out(y: np.ndarray, channels_first: bool) -> np.ndarray:
    """A result back in the caller's layout."""
    return y.T if channels_first and y.ndim == 2 else y


# The tools' messages name the command's options; here they are keywords.
_OPTIONS: Dict[str, str] = {
    "--frame": "frame", "--hop": "hop", "--strength": "strength", "--threshold": "threshold",
    "--gap": "gap", "--wavelet": "wavelet", "--blend": "blend", "--at": "unit", "--max-memory": "max_memory",
    "--type": "type", "--bits": "bits", "--causal-span": "causal_span", "--smooth": "smooth",
}
# The command's flags, given here as keywords set to a value.
_FLAGS: Dict[str, str] = {"--causal": "causal=True", "--fixed": "fixed=True", "--no-align": "align=False",
                         "--no-gate": "gate=False"}


def keywords(message: str) -> str:
    """``message`` with "--hop 0.3" written "hop=0.3" and the command's
    choices of channels written as this package's."""
    message = message.replace("give --per-channel to run the graph once per channel, or --channel N to pick one",
                              "give per_channel=True to run the graph once per channel, or pick columns of x")
    for option, keyword in _OPTIONS.items():
        # "--hop 0.3" and "--type mp9:" name a value; "--bits is for" does not.
        message = re.sub(re.escape(option) + r"[ =](?=[-+.\d]|nan|inf|\S+:)", keyword + "=", message)
        message = message.replace(option, keyword + "=")
    for flag_name, keyword in _FLAGS.items():
        message = re.sub(re.escape(flag_name) + r"(?![-\w])", keyword, message)
    return message


class keyword_errors:
    """Re-raises a ValueError from the core with :func:`keywords` applied."""

    def __enter__(self) -> None:
        return None

    def __exit__(self, kind: Any, error: Any, trace: Any) -> None:
        if isinstance(error, ValueError) and type(error) is ValueError:
            text = keywords(str(error))
            if text != str(error):
                raise ValueError(text) from None
