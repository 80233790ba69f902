"""The catalogue: the unit kinds the module registers, their inputs, and
the wavelet names."""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Optional, Tuple

from . import _core


@dataclass(frozen=True)
class Input:
    """One input of a unit: its index, label, what it carries and its default."""

    index: int
    label: str
    alias: str
    kind: str  # chain, audio, buffer, window, wavelet or number
    default: Optional[float]  # None: the input must be given
    default_text: str  # "required", "default 1", "default hann", as `norvane units` shows it
    doc: str


@dataclass(frozen=True)
class Unit:
    """A unit kind of the module, as ``norvane units NAME`` describes it.

    ``str(unit)`` is the text that command prints for it.
    """

    name: str
    summary: str
    rate: str  # the rate it runs at unless told otherwise: "audio" or "control"
    role: str  # where it stands in a chain: source, processor, sink or detector
    inputs: Tuple[Input, ...]
    output: str

    def __str__(self) -> str:
        lines = [f"{self.name}  ({self.rate} rate)", f"  {self.summary}"]
        for i in self.inputs:
            label = f"{i.label} ({i.alias})" if i.alias else i.label
            lines.append(f"  {i.index}  {label:<16} {i.default_text:<18} {i.doc}")
        lines.append(f"  out  {self.output}")
        return "\n".join(lines)


def units() -> List[Unit]:
    """Every unit kind the module registers, in registration order.

    Each :class:`Unit` lists its inputs by index and label with their
    defaults; the labels are the ones graph dicts and chains accept.
    """
    result = []
    for u in _core.units():
        inputs = tuple(Input(**i) for i in u["inputs"])
        result.append(Unit(u["name"], u["summary"], u["rate"], u["role"], inputs, u["output"]))
    return result


def unit(name: str) -> Unit:
    """The :class:`Unit` called ``name`` (exactly); ValueError if there is none."""
    for u in units():
        if u.name == name:
            return u
    raise ValueError(f'"{name}": the module registers no such unit')


def wavelets() -> List[str]:
    """The wavelet names in kind order: ``wavelets()[18] == "haar"``."""
    return list(_core.wavelet_names())


def module_path() -> str:
    """The module file in use: NORVANE_MODULE when set, else the one found
    beside the build tree or in the installation this package belongs to."""
    return _core.module_path()
