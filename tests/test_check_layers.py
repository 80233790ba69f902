"""The layering check finds each kind of include that goes against the
layers, and nothing in a tree that keeps them."""
import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402  (beside this file, found through the path above)

# (file, include, against the layering)
CASES = [
    ("tools/sound/writer.cpp", "tools/graph/json.h", False),
    ("tools/sound/writer.cpp", "tools/render/job.h", True),
    ("tools/graph/json.cpp", "tools/analysis/denoise.h", True),
    ("tools/analysis/denoise.cpp", "engine/world.h", False),
    ("tools/render/job.cpp", "tools/live/queue.h", True),
    ("tools/live/osc.cpp", "tools/render/job.h", False),
    ("tools/live/osc.cpp", "cli/commands/command.h", True),
    ("cli/commands/live.cpp", "tools/live/queue.h", False),
    ("cli/main.cpp", "lv2/engine.h", True),
    ("python/src/module.cpp", "cli/commands/command.h", True),
    ("engine/world.cpp", "host/norvane_host.h", False),
    ("engine/world.cpp", "wavelet/setup.h", True),
    ("wavelet/dwt.cpp", "engine/world.h", True),
    ("plugin/load.cpp", "processors/chain.h", False),
    ("tests/test_any.cpp", "cli/commands/command.h", False),
    ("tools/loose.cpp", "tools/graph/json.h", True),
]


def make_tree(root, cases):
    for source, include, _ in cases:
        for path in (source, include):
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            open(os.path.join(root, path), "a").close()
    for source, include, _ in cases:
        with open(os.path.join(root, source), "a") as file:
            file.write(f'#include "{include}"\n')


@pytest.mark.parametrize("source,include,against", CASES)
def test_each_include_is_judged_by_the_layers(tmp_path, source, include, against):
    make_tree(tmp_path, [(source, include, against)])
    found = list(check_layers.problems(str(tmp_path)))
    assert bool(found) == against, found


def test_a_name_without_a_folder_is_the_file_beside_it(tmp_path):
    make_tree(tmp_path, [("tools/sound/writer.cpp", "tools/sound/format.h", False)])
    with open(tmp_path / "tools/sound/writer.cpp", "a") as file:
        file.write('#include "format.h"\n')
    assert list(check_layers.problems(str(tmp_path))) == []


def test_the_project_keeps_its_layers():
    root = os.path.join(os.path.dirname(__file__), "..")
    assert list(check_layers.problems(os.path.abspath(root))) == []
