"""The core's folders form a ladder: no #include climbs it (scripts/check_layers.py)."""

import importlib.util
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="module")
def layers():
    loader_spec = importlib.util.spec_from_file_location("check_layers", ROOT / "scripts" / "check_layers.py")
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def test_no_include_climbs_the_ladder(layers):
    edges, problems = layers.check(ROOT)
    assert problems == []
    assert edges, "the check read no includes"


@pytest.mark.parametrize("folder, include, found", [
    ("Utility", '#include "Device/DeviceApi.h"', True),            # up one rung
    ("Volume", '#include "Scene/ScenePreset.h"', True),             # leaf to the scene
    ("Camera", '#include "Light/VisLightManager.h"', True),         # sideways on one rung
    ("Device", "#include <cuda_runtime.h>", False),                 # the device layer may
    ("Visualizer", "#include <cuda_runtime.h>", True),              # nothing else may
    ("Scene", '#include "Volume/VolumeInfoView.h"', False),         # down is fine
])
def test_a_planted_include_is_found(layers, tmp_path, folder, include, found):
    planted = tmp_path / "ZendralAlgorithm" / folder / "Planted.h"
    planted.parent.mkdir(parents=True)
    planted.write_text(f"#pragma once\n\n{include}\n")
    (tmp_path / "python").mkdir()
    _, problems = layers.check(tmp_path)
    assert bool(problems) == found, problems
    if found:
        assert problems[0].startswith(f"ZendralAlgorithm/{folder}/Planted.h:3:")
