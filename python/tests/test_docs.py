"""The signatures docs/python.md gives, with their defaults, are the
code's: a default changed in the code and not in the page fails here."""

import ast
import inspect
import os
import re

import pytest

import norvane

SOURCE = os.environ.get("NORVANE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OBJECTS = {
    "norvane.denoise": norvane.denoise,
    "norvane.onsets": norvane.onsets,
    "norvane.scalogram": norvane.scalogram,
    "norvane.read": norvane.read,
    "norvane.write": norvane.write,
    "g.render": norvane.Graph.render,
    "g.analyse": norvane.Graph.analyse,
    "g.resynthesise": norvane.Graph.resynthesise,
}


def documented():
    with open(os.path.join(SOURCE, "docs", "python.md"), encoding="utf-8") as f:
        text = re.sub(r"```.*?```", "", f.read(), flags=re.S)  # the fences would pair the backticks wrongly
    calls = []
    for code in re.findall(r"\*\*`([^`]+)`\*\*", text):  # a signature is given in bold
        code = " ".join(code.split())
        for name in OBJECTS:
            if code.startswith(name + "(") and "=" in code:
                calls.append((name, code))
    return calls


CALLS = documented()


def test_the_page_gives_the_signatures():
    assert {name for name, _ in CALLS} == set(OBJECTS)


@pytest.mark.parametrize("name,code", CALLS, ids=[c[0] for c in CALLS])
def test_documented_defaults_are_the_codes(name, code):
    call = ast.parse(code, mode="eval").body
    parameters = inspect.signature(OBJECTS[name]).parameters
    for keyword in call.keywords:
        assert keyword.arg in parameters, f"{name}: no parameter {keyword.arg}"
        assert ast.literal_eval(keyword.value) == parameters[keyword.arg].default, f"{name}: {keyword.arg}"
    documented_names = [a.id for a in call.args] + [k.arg for k in call.keywords]
    code_names = [p for p in parameters if p != "self"]
    assert documented_names[len(call.args):] == code_names[len(call.args):len(documented_names)]
