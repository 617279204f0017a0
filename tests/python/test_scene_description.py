"""Scene files (TOML) and the module's scene description: mistakes, round trip, environment."""

import os

import numpy as np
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
    ("a = " + "[" * 5000 + "\n", "not valid TOML: arrays or tables nested too deeply"),
    ("[filter]\nFilterRadius = 0\n", "filter.FilterRadius: value out of range: 0 is not within 1 .. 2147483647"),
    ("[film]\ntype = \"RGBA\"\n", "film.type: expected one of 'RGB', 'GBuffers', got 'RGBA'"),
    ("[volume]\nflip = [true, 1, false]\n", "volume.flip: expected true or false, got 1"),
    ("[training_images]\nflagA = 1\n", "training_images.flagA: expected true or false, got 1"),
    ("[[sltf]]\nnormalizedIntensity = [0, \"a\"]\n", "sltf.normalizedIntensity: expected a number, got 'a'"),
    ("[[sltf]]\ndiffuse = [[1, 1, 1], [1, 1]]\n", "sltf.diffuse: expected a list of 3 numbers, got [1, 1]"),
    ("[data_mapper]\nshading = \"Glass\"\n", "data_mapper.shading: expected one of 'None', "),
    ("[transfer_function]\npreset = \"CT-Bone\"\n[data_mapper]\nmode = 0\n",
     "transfer_function: give either [transfer_function] or [data_mapper], not both"),
    ("[render]\ninput = \"nowhere\"\n", "render.input: file or folder not found: nowhere"),
    ("[render]\nshow = [1, 2.5]\n", "render.show: expected an integer, got 2.5"),
    ("[[volume_file]]\nfileType = 0\nfilePath = \"missing.raw\"\n", "volume_file.filePath: file not found: missing.raw"),
    ("[[volume_file]]\ndicomFolder = \"nowhere\"\n", "volume_file.dicomFolder: folder not found: nowhere"),
    # A FIFO would block the reader's open, a device feed it forever, a folder is no file.
    ("[[volume_file]]\nfileType = 0\nfilePath = \"/dev/zero\"\n",
     "volume_file.filePath: file is not a regular file: /dev/zero"),
    ("[environment]\nlightFilePath = \"fifo.exr\"\n", "environment.lightFilePath: file is not a regular file: fifo.exr"),
    ("[[mesh]]\nfile = \"folder.ply\"\n", "mesh.file: file is a folder: folder.ply"),
    ("[[volume_file]]\ndicomFolder = \"/dev/zero\"\n", "volume_file.dicomFolder: is not a folder: /dev/zero"),
    ("[[volume_file]]\ndataFormat = 9\n", "volume_file.dataFormat: value out of range: 9 is not within 0 .. 7"),
    ("[[generated_volume]]\ngenerator = \"ones\"\n",
     "generated_volume.generator: expected one of 'zero', 'copyIntensity', got 'ones'"),
    ("[volume_file]\nfileType = 0\n", "[[volume_file]] must be an array of tables"),
]


@pytest.mark.parametrize("text, message", BAD_FILES)
def test_bad_scene_files_give_one_line_and_change_nothing(loaded, tmp_path, text, message):
    before = loaded.scene_description()
    (tmp_path / "folder.ply").mkdir()
    os.mkfifo(tmp_path / "fifo.exr")
    path = tmp_path / "scene.toml"
    path.write_text(text)
    with pytest.raises(SceneFileError) as error:
        read_scene_file(path)
    assert message in str(error.value) and str(path) in str(error.value), str(error.value)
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


def complete_sltf(**values):
    """An SLTF with every property at both of its two nodes, so that the check makes nothing up."""
    sltf = {"normalizedIntensity": [0.0, 1.0], "opacity": [0.0, 1.0], "densityScale": [1.0, 1.0],
            "diffuse": [[1.0, 0.5, 0.25], [0.25, 0.5, 1.0]], "specular": [[1.0, 1.0, 1.0]] * 2,
            "roughness": [0.2, 0.2], "metallic": [0.0, 0.0], "emission": [[0.0, 0.0, 0.0]] * 2,
            "absorption": [[0.0, 0.0, 0.0]] * 2, "scattering": [[0.5, 0.5, 0.5]] * 2, "hgPhase": [0.0, 0.0]}
    sltf.update(values)
    return sltf


# Mistakes only the module sees (they concern several keys of an SLTF at once): one line each.
BAD_SLTFS = [
    ({"normalizedIntensity": [0.0, 1.0], "opacity": [0.5]},
     "sltf.densityScale: expected 2 values (one per node), got 0; or set hasDensityScale = false"),
    ({"normalizedIntensity": [0.0, 1.0], "opacity": [0.5], "hasDensityScale": False, "hasDiffuse": False,
      "hasSpecular": False, "hasRoughness": False, "hasMetallic": False, "hasEmission": False, "hasAbsorption": False,
      "hasScattering": False, "hasHG_Phase": False},
     "sltf.opacity: expected 2 values (one per node), got 1; or set hasOpacity = false"),
    ({"normalizedIntensity": [0.0]}, "sltf.normalizedIntensity: at least 2 nodes"),
    ({"normalizedIntensity": [0.0, 0.7, 0.5, 1.0]}, "sltf.normalizedIntensity: the nodes must rise"),
    ({"normalizedIntensity": [0.1, 1.0]}, "sltf.normalizedIntensity: the first node must be 0 and the last 1"),
    (complete_sltf(dataChannel=1, hasGlobalDensityScale=True),
     "sltf.hasGlobalDensityScale: only the intensity SLTF has a global density scale"),
]


@pytest.mark.parametrize("sltf, message", BAD_SLTFS)
def test_module_refuses_a_bad_sltf_without_change(loaded, capfd, sltf, message):
    before = loaded.scene_description()
    capfd.readouterr()
    assert not loaded.apply_scene_description({"camera": {"fov": 30.0}, "sltf": [sltf]})
    assert capfd.readouterr().out == f"scene description: {message}\n"
    assert loaded.scene_description() == before


def test_module_refuses_two_sltfs_of_one_channel(loaded, capfd):
    assert not loaded.apply_scene_description({"sltf": [complete_sltf(), complete_sltf()]})
    assert "scene description: sltf: at most one SLTF per dataChannel" in capfd.readouterr().out


def test_defaults_round_trip_through_a_scene_file(loaded, tmp_path):
    # Every table and key as the scene has them now: dictionary, TOML file, dictionary, module, dictionary.
    from pyzendral.scene import apply_scene, write_scene_file

    assert loaded.apply_scene_description({"dpmcltf": [complete_sltf()]})
    before = loaded.scene_description()
    assert set(before) == set(loaded.scene_description_fields())
    assert before["sltf"] and before["vis_light"] and before["dpmcltf"]   # the lists hold something to carry
    assert before["volume_file"][0]["dicomFolder"]
    written = write_scene_file(tmp_path / "defaults.toml", before)
    assert read_scene_file(written) == before
    assert apply_scene(read_scene_file(written))
    assert loaded.scene_description() == before


def on_cpu(core):
    """The deterministic host path of the ray caster: images compare exactly."""
    assert core.apply_scene_description({"visualizer": {"rendererType": 0, "device": "CPU"}})


def render_once(core):
    core.set_seed(3)
    assert core.rendering(1)
    return core.get_final_result_uchar4_buffer().copy()


def test_inline_transfer_function_is_the_file_one(loaded, tmp_path):
    # The same SLTF as a transfer-function file and as a [[sltf]] table of a scene file: the same
    # preset and the same image.
    from pyzendral.scene import apply_scene

    before = loaded.scene_description()
    on_cpu(loaded)
    sltf = complete_sltf(normalizedIntensity=[0.0, 0.4, 1.0], opacity=[0.0, 0.3, 0.9],
                         diffuse=[[1.0, 0.5, 0.25], [0.2, 0.9, 0.1], [0.25, 0.5, 1.0]])
    for key, value in sltf.items():
        if key != "normalizedIntensity" and len(value) == 2:
            sltf[key] = [value[0], value[0], value[1]]
    lines = ["Transfer function", "DataMapperMode DM_Mode_CLTF", "SLTF_Start"]
    keywords = {"normalizedIntensity": "NormalizedIntensity", "opacity": "Opacity", "densityScale": "DensityScale",
                "diffuse": "Diffuse", "specular": "Specular", "roughness": "Roughness", "metallic": "Metallic",
                "emission": "Emission", "absorption": "Absorption", "scattering": "Scattering", "hgPhase": "HG_Phase"}
    for node in range(3):
        for key, keyword in keywords.items():
            value = sltf[key][node]
            lines.append(" ".join([keyword] + [str(v) for v in (value if isinstance(value, list) else [value])]))
    lines.append("SLTF_End")
    (tmp_path / "tf.txt").write_text("\n".join(lines) + "\n")
    assert loaded.set_datamapper(str(tmp_path / "tf.txt"))
    from_file = loaded.scene_description()["sltf"]
    image_from_file = render_once(loaded)

    assert loaded.apply_scene_description({"sltf": [complete_sltf()]})   # something else in between
    import tomli_w

    path = tmp_path / "scene.toml"
    path.write_text(tomli_w.dumps({"data_mapper": {"shading": "KroesScattering"}, "sltf": [sltf]}))
    assert apply_scene(read_scene_file(path))
    assert loaded.scene_description()["sltf"] == from_file
    assert np.array_equal(render_once(loaded), image_from_file)
    assert loaded.apply_scene_description(validate(before))


def test_volume_is_loaded_again_only_when_its_load_changes(loaded, capfd):
    # Changes the load does not read keep the loaded volume (the same image as after a new load);
    # a load setting loads it again.
    before = loaded.scene_description()
    on_cpu(loaded)
    capfd.readouterr()
    assert loaded.apply_scene_description({"camera": {"exposure": 0.6}, "volume": {"rotationY": 30.0},
                                           "sltf": [complete_sltf()], "vis_light": []})
    assert "LoadVolume" not in capfd.readouterr().out
    kept = render_once(loaded)
    assert loaded.apply_scene_description({"volume": {"histogramBins": 128}})
    assert "Create LoadVolume Object" in capfd.readouterr().out
    assert np.array_equal(render_once(loaded), kept)
    assert loaded.apply_scene_description(validate(before))


def test_raw_file_scene_shows_the_voxels_an_array_of_them_shows(loaded, tmp_path):
    # A raw file named by [[volume_file]] (x fastest, spacing from the description) against the
    # same voxels handed over as an array: an off-centre ball over a ramp along x, so a mirrored,
    # transposed or stretched read shows.
    from pyzendral.scene import apply_scene

    before = loaded.scene_description()
    z, y, x = np.mgrid[:24, :32, :40]
    voxels = ((np.sqrt((x - 14) ** 2 + (y - 16) ** 2 + (z - 12) ** 2) < 9) * 1200 - 1000 + 5 * x).astype("<i2")
    voxels.tofile(tmp_path / "ball.raw")
    (tmp_path / "scene.toml").write_text("""
[volume]
resolution_load = [40, 32, 24]
voxelPacing_load = [1.0, 1.5, 2.0]
[[volume_file]]
VolumeType = 0
fileType = 0
filePath = "ball.raw"
dataFormat = 3
""")

    def image():
        on_cpu(loaded)
        assert loaded.set_view("anterior")
        return render_once(loaded)

    assert loaded.init_scene_from_array(voxels, spacing=(1.0, 1.5, 2.0), res=(128, 128))
    from_array = image()
    description = read_scene_file(tmp_path / "scene.toml")
    assert description["volume_file"][0]["filePath"] == str(tmp_path / "ball.raw")
    assert apply_scene(description)
    assert tuple(loaded.volume_info()["resolution"]) == (40, 32, 24)
    from_file = image()
    assert from_file[..., :3].std() > 10   # something to compare
    assert np.array_equal(from_file, from_array)
    assert loaded.apply_scene_description(validate(before))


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


STUDIO = "/studio.exr"
RENDER_ENVIRONMENT = {"useEnvironmentMap": 1, "lightMode": 1, "backgroundMode": 1, "lightPathType": 1,
                      "backgroundFilePath": "", "scale": [1.0, 1.0], "lightFilePath": STUDIO}
LIGHT = {"kind": "point", "intensity": 2.0}


@pytest.mark.parametrize("description, environment, lights", [
    ({}, RENDER_ENVIRONMENT, []),
    # A table changes the keys it gives and nothing else: the studio stays, at scale 1, and no light appears.
    ({"environment": {"lightRotation": [0.0, 90.0]}}, {**RENDER_ENVIRONMENT, "lightRotation": [0.0, 90.0]}, []),
    ({"environment": {"scale": [2.0, 0.5]}}, {**RENDER_ENVIRONMENT, "scale": [2.0, 0.5]}, []),
    ({"environment": {"lightFilePath": "/sky.exr"}}, {**RENDER_ENVIRONMENT, "lightFilePath": "/sky.exr"}, []),
    ({"environment": {"useEnvironmentMap": 0}},
     {k: v for k, v in RENDER_ENVIRONMENT.items() if k != "lightFilePath"} | {"useEnvironmentMap": 0}, []),
    # The file's lights are the lights.
    ({"environment": {"scale": [1.5, 1.0]}, "vis_light": [LIGHT]}, {**RENDER_ENVIRONMENT, "scale": [1.5, 1.0]},
     None),
])
def test_render_environment_under_a_scene_file(description, environment, lights):
    from pyzendral.scene import render_environment

    asked = []
    tables = render_environment(description, lambda: asked.append(1) or STUDIO)
    assert tables["environment"] == environment
    assert tables.get("vis_light") == lights
    assert asked == ([1] if environment.get("lightFilePath") == STUDIO else [])   # the studio only when used


def test_environment_table_alone_keeps_the_renders_lights_and_scale(loaded, tmp_path):
    """What `zendral render --scene` applies for a file with an [environment] table alone: the module's
    environment and lights come out as the command line's own environment has them."""
    import argparse

    from pyzendral.cli import _scene_description
    from pyzendral.environment import studio_environment, write_exr

    exr = write_exr(tmp_path / "sky.exr", studio_environment(64, 32))
    path = tmp_path / "scene.toml"
    path.write_text(f'[environment]\nlightFilePath = "{exr.name}"\nlightRotation = [0.0, 90.0]\n')
    args = argparse.Namespace(renderer="realistic", renderer_given=True, mesh=[], res=[128, 128], res_given=False,
                              envmap=None, shading=None)
    description = _scene_description(args, read_scene_file(path), False)
    from pyzendral.scene import apply_scene

    before = loaded.scene_description()
    assert apply_scene(description)
    after = loaded.scene_description()
    environment = after["environment"]
    assert environment["lightFilePath"] == str(exr) and environment["lightRotation"] == [0.0, 90.0]
    assert environment["scale"] == [1.0, 1.0]
    assert environment["useEnvironmentMap"] == environment["lightMode"] == environment["backgroundMode"] == 1
    assert after["vis_light"] == []
    assert loaded.apply_scene_description(validate(before))   # back as it was for the other tests


def test_reference_page_is_generated_from_the_code():
    import pathlib

    from pyzendral.scene import reference_page

    page = pathlib.Path(__file__).resolve().parents[2] / "docs" / "scene-file.md"
    assert page.read_text() == reference_page(), "regenerate with: python -m pyzendral.scene > docs/scene-file.md"


@pytest.mark.parametrize("text, message", [
    ("[[mesh]]\n" * 20000, "[[mesh]]: 20000 tables, more than the 256 accepted"),
    ("[render]\nshow = [" + ", ".join(["1"] * 10**6) + "]\n",
     "render.show: 1000000 entries, more than the 4096 accepted"),
    ("[[vis_light]]\nkind = \"point\"\n" * 6, "[[vis_light]]: 6 point lights, more than the 5 a scene holds"),
    ("[[vis_light]]\n" * 50, "[[vis_light]]: 50 tables, more than the 15 accepted"),
    ("[render]\nspp = 2000000\n", "render.spp: value out of range: 2000000 is not within 1 .. 1048576"),
    ("[volume]\nvoxelPacing_load = [1, 1e9, 1]\n",
     "volume.voxelPacing_load: value out of range: 1000000000.0 is not within 0 .. 100000"),
    ("[volume]\nvoxelPacing_load = [1, inf, 1]\n", "volume.voxelPacing_load: value out of range: inf"),
])
def test_scene_files_beyond_the_bounds_give_one_line(tmp_path, text, message):
    path = tmp_path / "big.toml"
    path.write_text(text)
    with pytest.raises(SceneFileError) as caught:
        read_scene_file(path)
    assert str(caught.value).startswith(f"scene file {path}: {message}") and "\n" not in str(caught.value), \
        str(caught.value)
