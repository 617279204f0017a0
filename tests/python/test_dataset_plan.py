"""Plans of the training-image generator: sampling, tables, and bad plans refused before any work."""

import os
import pathlib

import pytest

pytest.importorskip("pyarrow")

from pyzendral.cli import main
from pyzendral.dataset import PARAMETERS, PlanError, read_plan

REPO = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture
def series(tmp_path):
    """A folder standing for a DICOM series (the plan reader only asks that it holds .dcm files)."""
    folder = tmp_path / "series"
    folder.mkdir()
    (folder / "1.dcm").write_bytes(b"\0" * 128 + b"DICM")
    return folder


def write(tmp_path, text, name="plan.toml"):
    path = tmp_path / name
    path.write_text(text)
    return path


def test_same_plan_and_seed_same_items(tmp_path, series):
    text = f"""
        items = 12
        seed = 5
        series = ["{series}", "phantom"]
        view = ["anterior", "left"]
        zoom = {{ min = 0.5, max = 2.0 }}
        rotate_y = {{ min = -30, max = 30 }}
        noisy_spp = [1, 2, 4]
        film = [[128, 128], [160, 128]]
    """
    first = read_plan(write(tmp_path, text))
    again = read_plan(write(tmp_path, text, "again.toml"))
    assert [item.params for item in first.items] == [item.params for item in again.items]
    assert [item.key for item in first.items] == [item.key for item in again.items]
    assert len({item.key for item in first.items}) == 12
    for item in first.items:
        assert set(item.params) == set(PARAMETERS) | {"seed", "reference_seed"}
        assert 0.5 <= item.params["zoom"] <= 2.0 and isinstance(item.params["zoom"], float)
        assert -30 <= item.params["rotate_y"] <= 30 and isinstance(item.params["rotate_y"], int)
        assert item.params["film"] in ([128, 128], [160, 128])
        assert item.params["series"] in (str(series), "phantom")
        assert item.params["seed"] != item.params["reference_seed"]
    # Item n does not depend on how many items the plan has, and another seed draws other items.
    fewer = read_plan(write(tmp_path, text.replace("items = 12", "items = 3"), "fewer.toml"))
    assert [item.params for item in fewer.items] == [item.params for item in first.items[:3]]
    other = read_plan(write(tmp_path, text.replace("seed = 5", "seed = 6"), "other.toml"))
    assert [item.params for item in other.items] != [item.params for item in first.items]


def test_defaults_and_names(tmp_path, series):
    plan = read_plan(write(tmp_path, f'items = 1\nseries = "{series}"\npreset = "ct-bone"\nview = "LEFT"\n'))
    params = plan.items[0].params
    assert params["preset"] == "CT-Bone" and params["view"] == "left"
    assert params["renderer"] == "realistic" and params["film"] == [128, 128]
    assert params["environment"] == "studio" and params["reference_spp"] == 64


def test_table_plan(tmp_path, series):
    table = tmp_path / "items.csv"
    table.write_text(f"n,series,view,zoom,film,noisy_spp,seed\n"
                     f"4,{series},left,1.5,160x128,2,11\n"
                     f"2,phantom,right,1,128x128,1,\n")
    plan = read_plan(table)
    assert [item.n for item in plan.items] == [2, 4]
    second, first = plan.items
    assert first.params["view"] == "left" and first.params["zoom"] == 1.5 and first.params["film"] == [160, 128]
    assert first.params["seed"] == 11 and first.params["renderer"] == "realistic"
    assert second.params["series"] == "phantom" and isinstance(second.params["seed"], int)
    assert read_plan(table).items == plan.items


def test_example_plan_is_small():
    plan = read_plan(REPO / "examples" / "dataset-small.toml")
    assert 1 <= len(plan.items) <= 20
    assert {item.params["series"] for item in plan.items} == {"phantom"}
    assert all(max(item.params["film"]) <= 256 for item in plan.items)


BAD_PLANS = [
    ('items = 4\nseries = ["S"]\nveiw = "left"\n', "unknown key 'veiw' (did you mean 'view'?)"),
    ('items = 4\nseries = ["S"]\nview = []\n', "view: empty list: give at least one value to choose from"),
    ('items = 4\nseries = ["S"]\nzoom = { min = 2.0, max = 1.0 }\n', "zoom: empty range: min 2.0 is above max 1.0"),
    ('items = 4\nseries = ["S", "no-such-series"]\n', "series[1]: series not found: no-such-series"),
    ('items = 4\nseries = []\n', "series: empty list: give at least one value to choose from"),
    ('items = 4\n', "series is missing: name the volumes to render (series = [\"phantom\"])"),
    ('series = ["S"]\n', "items is missing: say how many items to render (items = 20)"),
    ('items = 4\nseries = ["S"]\npreset = "CT-Bones"\n', "preset: unknown preset 'CT-Bones' (did you mean 'CT-Bone'?)"),
    ('items = 4\nseries = ["S"]\nfilm = [64, 48]\n', "film: [64, 48] is not within 128..2048 per side"),
    ('items = 4\nseries = ["S"]\nrenderer = "pathtracer"\n', "renderer: unknown renderer 'pathtracer'"),
    ('items = 4\nseries = ["S"]\nnoisy_spp = { min = 1, max = 4, step = 2 }\n',
     "noisy_spp: unknown key 'step' in a range (a range is { min = A, max = B })"),
    ('items = 0\nseries = ["S"]\n', "items: expected a whole number within 1 .. 1000000000, got 0"),
]


@pytest.mark.parametrize("text, message", BAD_PLANS)
def test_bad_plan_one_line_before_any_work(tmp_path, series, capsys, monkeypatch, text, message):
    monkeypatch.chdir(tmp_path)
    plan = write(tmp_path, text.replace('"S"', f'"{series}"'))
    with pytest.raises(PlanError):
        read_plan(plan)
    before = sorted(os.listdir(tmp_path))
    assert main(["dataset", str(plan), "--out", str(tmp_path / "out")]) == 2
    captured = capsys.readouterr()
    assert captured.out == ""
    lines = captured.err.splitlines()
    assert len(lines) == 1 and lines[0].startswith("zendral: error: ") and message in lines[0], captured.err
    assert sorted(os.listdir(tmp_path)) == before   # no output folder, no phantom, no Save folder


def test_bad_table_plans(tmp_path, series, capsys):
    cases = [("n,series,veiw\n0,S,left\n", "unknown column 'veiw' (did you mean 'view'?)"),
             ("n,view\n0,left\n", "the column series is missing"),
             ("n,series\n0,S\n0,S\n", "row 2: n 0 is already row 1's"),
             ("n,series\n0,elsewhere\n", "row 1: series: series not found: elsewhere"),
             ("n,series,film\n0,S,wide\n", "row 1: film: expected WIDTHxHEIGHT, got 'wide'")]
    for text, message in cases:
        table = write(tmp_path, text.replace("S", str(series)), "t.csv")
        with pytest.raises(PlanError) as error:
            read_plan(table)
        assert message in str(error.value) and "\n" not in str(error.value), str(error.value)
    assert main(["dataset", str(tmp_path / "missing.toml")]) == 2
    assert capsys.readouterr().err == f"zendral: error: plan not found: {tmp_path / 'missing.toml'}\n"


def test_scheduler_excludes_local_sizes(capsys, tmp_path):
    assert main(["dataset", "plan.toml", "--scheduler", "tcp://127.0.0.1:1", "--workers", "2"]) == 2
    assert "--workers and --threads size the local cluster" in capsys.readouterr().err


def test_ranges_of_whole_and_real_parameters(tmp_path, series):
    plan = read_plan(write(tmp_path, f'items = 40\nseries = "{series}"\nzoom = {{ min = 1, max = 2 }}\n'
                                     'noisy_spp = { min = 1, max = 3 }\nlight_phi = { min = 10, max = 10 }\n'))
    zooms = {item.params["zoom"] for item in plan.items}
    assert len(zooms) > 30 and all(1.0 <= z <= 2.0 for z in zooms)   # a real parameter between whole bounds
    assert {item.params["noisy_spp"] for item in plan.items} == {1, 2, 3}
    assert {item.params["light_phi"] for item in plan.items} == {10.0}
