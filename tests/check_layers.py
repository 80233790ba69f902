#!/usr/bin/python3
"""Fails when a source file includes a layer above its own.

The project is built in layers, each using only those below it:

    module (host, common, wavelet, processors, plugin)
      < engine
      < tools/graph < tools/sound < tools/render < tools/analysis
      < tools/live (the live-playing library)
      < the front-ends: cli, lv2, python, which never include each other

The module and the engine meet only through host/: the engine includes
nothing of the module but host/, and the module nothing of the engine.
Tests, benchmarks, the validator, the checks and the fuzzers may use any
layer. Reads `#include "…"` lines; a name without a folder is a file
beside the includer.

Usage: check_layers.py [SOURCE_ROOT]
"""
import os
import re
import sys

MODULE = ("host", "common", "wavelet", "processors", "plugin")
FRONT_ENDS = ("cli", "lv2", "python")

# Rank of each layer; a file may include ranks at or below its own, with
# the exceptions in allowed().
RANKS = {
    **{name: 0 for name in MODULE},
    "engine": 1,
    "tools/graph": 2,
    "tools/sound": 3,
    "tools/render": 4,
    "tools/analysis": 5,
    "tools/live": 6,
    **{name: 7 for name in FRONT_ENDS},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".hpp", ".c", ".cc", ".cpp")


def layer_of(path):
    """The layer a path (relative to the root) lies in, or None."""
    parts = path.split("/")
    if parts[0] == "tools":
        return "tools/" + parts[1] if len(parts) > 2 else "tools"
    return parts[0] if parts[0] in RANKS else None


def allowed(source, target):
    if target == "tools":  # a file loose in tools/ belongs to no layer
        return False
    if source == target:
        return True
    if target not in RANKS:
        return True  # system or third-party headers
    if source == "engine":
        return target == "host"
    if source in MODULE:
        return target in MODULE
    if source in FRONT_ENDS and target in FRONT_ENDS:
        return False
    return RANKS[target] <= RANKS[source]


def included_layer(root, includer, name):
    beside = os.path.join(os.path.dirname(includer), name)
    if os.path.exists(os.path.join(root, beside)):
        return layer_of(os.path.normpath(beside))
    return layer_of(name)


def problems(root):
    for top in RANKS.keys() | {"tools"}:
        base = os.path.join(root, top)
        if "/" in top or not os.path.isdir(base):
            continue
        for folder, _, files in os.walk(base):
            for file in sorted(files):
                if not file.endswith(SOURCES):
                    continue
                path = os.path.relpath(os.path.join(folder, file), root)
                source = layer_of(path)
                if source == "tools":
                    yield f"{path}: a library file outside the four layers of tools/"
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = included_layer(root, path, match.group(1))
                        if target and not allowed(source, target):
                            yield f"{path}:{number}: {source} includes {match.group(1)} ({target})"


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    found = list(problems(os.path.abspath(root)))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the layering", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
