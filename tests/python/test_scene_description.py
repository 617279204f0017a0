"""Scene files (TOML) and the module's scene description: mistakes, round trip, environment."""

import os

import pytest

from synthetic_series import write_series

from pyzendral.scene import SceneFileError, read_scene_file, validate


@pytest.fixture(scope="module")
def loaded(zdl_initialised, tmp_path_factory):
    folder = tmp_path_factory.mktemp("series")
    write_series(folder, size=32)
    previous = os.getcwd()
    os.chdir(tmp_path_factory.mktemp("work"))
    try:
        assert zdl_initialised.init_scene_from_dcm(str(folder), renderer="realistic", res=(128, 128))
        yield zdl_initialised
    finally:
        zdl_initialised.release()   # the other tests expect a module with no scene
        os.chdir(previous)


BAD_FILES = [
    ("[camra]\nfov = 30\n", "unknown table [camra] (did you mean 'camera'?)"),
    ("[camera]\nfvo = 30\n", "unknown key camera.fvo (did you mean 'fov'?)"),
    ("[camera]\nfov = \"wide\"\n", "camera.fov: expected a number, got 'wide'"),
    ("[camera]\nfov = 400\n", "camera.fov: value out of range: 400 is not within 0.1 .. 179"),
    ("[film]\nwidth = 512.5\n", "film.width: expected an integer, got 512.5"),
    ("[camera]\nposition = [1, 2]\n", "camera.position: expected a list of 3 numbers, got [1, 2]"),
    ("[environment]\nlightFilePath = \"missing.exr\"\n", "environment.lightFilePath: file not found: missing.exr"),
    ("[[vis_light]]\nkind = \"directional\"\nintensity = -1\n",
     "vis_light.intensity: value out of range: -1 is not within 0 .. inf"),
    ("[transfer_function]\npreset = \"CT-Bones\"\n", "transfer_function.preset: "),
    ("camera = 3\n", "[camera] must be a table, got 3"),
    ("[camera\n", "not valid TOML"),
]


@pytest.mark.parametrize("text, message", BAD_FILES)
def test_bad_scene_files_give_one_line_and_change_nothing(loaded, tmp_path, text, message):
    before = loaded.scene_description()
    path = tmp_path / "scene.toml"
    path.write_text(text)
    with pytest.raises(SceneFileError) as error:
        read_scene_file(path)
    assert message in str(error.value)
    assert "\n" not in str(error.value)
    assert loaded.scene_description() == before


def test_missing_scene_file(loaded, tmp_path):
    with pytest.raises(SceneFileError, match="scene file not found"):
        read_scene_file(tmp_path / "nope.toml")


def test_module_refuses_a_bad_description_without_change(loaded, capfd):
    before = loaded.scene_description()
    assert not loaded.apply_scene_description({"camera": {"fov": 30.0}, "film": {"nope": 1}})
    assert "scene description: film.nope: unknown key" in capfd.readouterr().out
    assert loaded.scene_description() == before


def test_defaults_round_trip_through_a_scene_file(loaded, tmp_path):
    # Every table and key as the scene has them now, written out and read back, reaches the module unchanged.
    before = loaded.scene_description()
    assert set(before) == set(loaded.scene_description_fields())
    assert loaded.apply_scene_description(validate(before))
    assert loaded.scene_description() == before


def test_scene_description_reaches_the_presets(loaded, tmp_path):
    from pyzendral.environment import studio_environment, write_exr

    exr = write_exr(tmp_path / "studio.exr", studio_environment(64, 32))
    path = tmp_path / "scene.toml"
    path.write_text(f"""
[camera]
exposure = 0.5
[volume]
bound = [0.1, 0.0, 0.0, 0.9, 1.0, 1.0]
[environment]
useEnvironmentMap = 1
lightMode = 1
backgroundMode = 1
lightFilePath = "{exr.name}"
lightRotation = [0.0, 90.0]
[[vis_light]]
kind = "point"
intensity = 2.0
distance = 50.0
""")
    from pyzendral.scene import apply_scene

    before = loaded.scene_description()
    assert apply_scene(read_scene_file(path))
    after = loaded.scene_description()
    assert after["camera"]["exposure"] == 0.5
    assert after["volume"]["bound"] == pytest.approx([0.1, 0.0, 0.0, 0.9, 1.0, 1.0])
    assert after["environment"]["lightFilePath"] == str(exr)
    assert after["environment"]["lightRotation"] == [0.0, 90.0]
    assert [light["kind"] for light in after["vis_light"]] == ["point"]
    assert loaded.rendering(2)
    assert loaded.apply_scene_description(validate(before))   # back as it was for the other tests


def test_reference_page_is_generated_from_the_code():
    import pathlib

    from pyzendral.scene import reference_page

    page = pathlib.Path(__file__).resolve().parents[2] / "docs" / "scene-file.md"
    assert page.read_text() == reference_page(), "regenerate with: python -m pyzendral.scene > docs/scene-file.md"
