"""The object API: pyzendral.open, Scene, Image and the ZendralError family."""

import io
import pathlib
import sys

import numpy as np
import pytest

import pyzendral as zd
from pyzendral import errors

SMALL = (160, 128)


@pytest.fixture(scope="module")
def phantom(tmp_path_factory):
    from pyzendral.phantom import write_phantom

    folder = tmp_path_factory.mktemp("object-api") / "phantom"
    write_phantom(folder, size=64, slices=32)
    return folder


def ball(size=32):
    """A bright ball in air, in Hounsfield units (so "auto" takes it for CT)."""
    z, y, x = np.mgrid[:size, :size, :size] - (size - 1) / 2
    return np.where(x * x + y * y + z * z < (size / 3) ** 2, 700.0, -1000.0).astype(np.float32)


def one_line(error):
    text = str(error)
    assert text and "\n" not in text and "Traceback" not in text and "0x" not in text, text
    return text


@pytest.mark.parametrize("source", ["phantom", "array"])
def test_a_scene_renders_an_image_with_its_radiance(source, phantom):
    volume = zd.open(phantom) if source == "phantom" else zd.open(ball(), spacing=(1.5, 1.5, 1.5), modality="CT")
    with zd.Scene(volume, size=SMALL, seed=3) as scene:
        image = scene.render(passes=2, progress=False)
    rgba = np.asarray(image)
    assert rgba.shape == (128, 160, 4) and rgba.dtype == np.uint8
    assert (image.width, image.height, image.passes) == (160, 128, 2)
    assert rgba[..., :3].any() and not rgba[..., :3].all()   # the volume over a background
    # The 8-bit image is the radiance through the film's exposure curve.
    from pyzendral.denoise import film_bytes

    assert image.radiance.shape == (128, 160, 4)
    again = film_bytes(image.radiance, image.exposure, image.alpha_output)
    assert np.abs(again.astype(int) - rgba.astype(int)).max() <= 1


def test_view_preset_and_renderer_change_the_image_and_come_back(phantom):
    with zd.Scene(zd.open(phantom), preset="CT-Bone", size=SMALL, seed=11) as scene:
        first = np.asarray(scene.render(passes=2, progress=False))
        scene.view = "left"
        left = np.asarray(scene.render(passes=2, progress=False))
        scene.preset = "CT-Soft-Tissue"
        soft = np.asarray(scene.render(passes=2, progress=False))
        scene.renderer = "realistic"
        realistic = scene.render(passes=2, progress=False)
        scene.renderer, scene.preset, scene.view = "raycasting", "ct-bone", "Anterior"
        back = np.asarray(scene.render(passes=2, progress=False))
        scene.size = (192, 128)
        wider = np.asarray(scene.render(passes=1, progress=False))
    for other in (left, soft, np.asarray(realistic)):
        assert np.abs(other.astype(int) - first.astype(int)).mean() > 2
    assert realistic.albedo is not None and realistic.normal is not None   # the path tracer's guides
    assert np.array_equal(back, first)
    assert wider.shape == (128, 192, 4)


def test_the_same_seed_gives_the_same_bytes(phantom):
    def render(seed):
        with zd.Scene(zd.open(phantom), renderer="realistic", size=SMALL, seed=seed) as scene:
            return np.asarray(scene.render(passes=2, progress=False))

    first, again, other = render(7), render(7), render(8)
    assert np.array_equal(first, again)
    assert not np.array_equal(first, other)
    # ... and the same scene rendered again, in either renderer, after a turn and back.
    for renderer in ("realistic", "raycasting"):
        with zd.Scene(zd.open(phantom), renderer=renderer, size=SMALL, seed=7) as scene:
            images = [np.asarray(scene.render(passes=2, progress=False))]
            images.append(np.asarray(scene.render(passes=2, progress=False)))
            scene.rotate(0, 30)
            scene.view = "posterior"
            scene.view = "anterior"
            images.append(np.asarray(scene.render(passes=2, progress=False)))
        assert all(np.array_equal(images[0], image) for image in images[1:]), renderer


@pytest.fixture(scope="module")
def image(phantom):
    with zd.Scene(zd.open(phantom), size=SMALL, seed=1) as scene:
        return scene.render(passes=2, progress=False)


def test_save_writes_each_format_into_new_folders(image, tmp_path, monkeypatch):
    from PIL import Image as PILImage
    import OpenEXR
    import tifffile

    monkeypatch.chdir(tmp_path)
    rgba = np.asarray(image)
    out = pathlib.Path("a") / "b"
    image.save(out / "x.png")
    image.save(out / "x.JPG")
    image.save(out / "x.tif")
    image.save(out / "x16.tiff", bits=16)
    image.save(str(tmp_path / "abs" / "x.exr"))
    assert sorted(p.relative_to(tmp_path).as_posix() for p in tmp_path.rglob("*") if p.is_file()) == \
        ["a/b/x.JPG", "a/b/x.png", "a/b/x.tif", "a/b/x16.tiff", "abs/x.exr"]
    assert np.array_equal(np.asarray(PILImage.open(out / "x.png")), rgba)
    assert np.array_equal(np.asarray(PILImage.open(out / "x.tif")), rgba)
    jpeg = PILImage.open(out / "x.JPG")
    assert jpeg.mode == "RGB" and np.abs(np.asarray(jpeg).astype(int) - rgba[..., :3]).mean() < 4
    # 16 bits from the radiance: the same picture, finer steps.
    deep = tifffile.imread(out / "x16.tiff")
    assert deep.shape == rgba.shape and deep.dtype == np.uint16
    assert np.abs((deep >> 8).astype(int) - rgba.astype(int)).max() <= 1
    assert len(np.unique(deep[..., 0])) > len(np.unique(rgba[..., 0]))
    with OpenEXR.File(str(tmp_path / "abs" / "x.exr")) as exr:
        assert np.array_equal(exr.channels()["RGBA"].pixels, image.radiance)


@pytest.mark.parametrize("name, options, words", [
    ("x.bmp", {}, '".bmp" is no image format'),
    ("noextension", {}, "no extension"),
    ("x.png", {"bits": 16}, "16 bits per channel are written as TIFF"),
    ("x.tif", {"bits": 12}, "bits must be 8 or 16"),
])
def test_save_refuses_in_one_line_and_writes_nothing(image, tmp_path, name, options, words):
    with pytest.raises(errors.OutputError) as caught:
        image.save(tmp_path / "new" / name, **options)
    assert words in one_line(caught.value) and name in str(caught.value)
    assert not (tmp_path / "new").exists()


def test_exr_needs_radiance(tmp_path):
    with pytest.raises(errors.OutputError, match="no linear radiance"):
        zd.Image(np.zeros((4, 4, 4), np.uint8)).save(tmp_path / "x.exr")


def _bad_dicom(tmp_path):
    folder = tmp_path / "bad"
    folder.mkdir()
    (folder / "slice.dcm").write_bytes(b"\0" * 128 + b"DICM" + b"garbage" * 20)
    return folder


def _text_file(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return path


# (what is wrong, the call, the error, words of its line)
BAD_INPUTS = [
    ("missing path", lambda t, p: zd.open(t / "nowhere"), errors.InputError, "input not found"),
    ("not a volume", lambda t, p: zd.open(_text_file(t, "notes.txt", "hello")), errors.InputError,
     "is not a volume this program reads"),
    ("damaged series", lambda t, p: zd.Scene(_bad_dicom(t), size=SMALL), errors.InputError, None),
    ("array with NaN", lambda t, p: zd.Scene(np.full((8, 8, 8), np.nan, np.float32), size=SMALL), errors.InputError,
     "NaN"),
    ("2-D array", lambda t, p: zd.open(np.zeros((8, 8))), errors.InputError, "3-D"),
    ("not an array", lambda t, p: zd.open([[1, 2]]), errors.InputError, "list"),
    ("unknown preset", lambda t, p: zd.Scene(p, preset="CT-Bones", size=SMALL), errors.PresetError, "CT-Bones"),
    ("unknown preset later", lambda t, p: setattr(zd.Scene(p, size=SMALL), "preset", "x"), errors.PresetError,
     "unknown preset"),
    ("missing transfer function", lambda t, p: zd.Scene(p, transfer_function=t / "tf.txt"), errors.PresetError,
     "tf.txt"),
    ("broken transfer function", lambda t, p: zd.Scene(p, size=SMALL, transfer_function=_text_file(
        t, "tf.txt", "x\nDataMapperMode DM_Mode_CLTF\nSLTF_Start\nNormalizedIntensity\nSLTF_End\n")),
     errors.PresetError, None),
    ("bad view", lambda t, p: zd.Scene(p, view="front"), errors.ArgumentError, "view must be one of"),
    ("bad view later", lambda t, p: setattr(zd.Scene(p, size=SMALL), "view", 3), errors.ArgumentError, "view"),
    ("bad zoom", lambda t, p: zd.Scene(p, zoom=0), errors.ArgumentError, "zoom"),
    ("film too small", lambda t, p: zd.Scene(p, size=(100, 100)), errors.ArgumentError, "128 to 2048"),
    ("film not a pair", lambda t, p: zd.Scene(p, size=640), errors.ArgumentError, "size must be (width, height)"),
    ("film of floats", lambda t, p: zd.Scene(p, size=(640.5, 480)), errors.ArgumentError, "size"),
    ("unknown renderer", lambda t, p: zd.Scene(p, renderer="pathtracer"), errors.ArgumentError, "renderer"),
    ("negative seed", lambda t, p: zd.Scene(p, seed=-1), errors.ArgumentError, "seed"),
    ("no passes", lambda t, p: zd.Scene(p, size=SMALL).render(passes=0), errors.ArgumentError, "passes"),
    ("fractional passes", lambda t, p: zd.Scene(p, size=SMALL).render(passes=2.5), errors.ArgumentError, "passes"),
    ("closed scene", lambda t, p: _closed(p).render(passes=1), errors.ClosedSceneError, "closed"),
]


def _closed(phantom):
    with zd.Scene(phantom, size=SMALL) as scene:
        pass
    scene.close()   # a second close does nothing
    return scene


@pytest.mark.parametrize("case", BAD_INPUTS, ids=[case[0] for case in BAD_INPUTS])
def test_bad_inputs_raise_their_error_in_one_line(case, phantom, tmp_path, capfd, caplog):
    _, call, kind, words = case
    with pytest.raises(kind) as caught:
        call(tmp_path, phantom)
    line = one_line(caught.value)
    assert isinstance(caught.value, errors.ZendralError)
    if words is not None:
        assert words in line
    out, err = capfd.readouterr()
    assert out == "" and err == ""   # the line is the exception's, never printed too


def test_a_refusal_of_the_core_is_its_first_error_line_and_a_record(tmp_path, caplog):
    folder = tmp_path / "nothing"
    with pytest.raises(errors.InputError) as caught:
        zd.Scene(np.full((8, 8, 8), np.inf, np.float32), size=SMALL)
    records = [r for r in caplog.records if r.name == "zendral" and r.levelname == "ERROR"]
    assert records and str(caught.value) == records[0].getMessage()
    assert records[0].core_file.endswith(".cpp") and not folder.exists()


def test_legacy_errors_are_zendral_errors_and_value_errors(phantom):
    with pytest.raises(errors.PresetError) as caught:
        zd.load_data_from_dcm(phantom, preset="nope")
    assert isinstance(caught.value, ValueError)
    assert issubclass(zd.VolumeInputError, errors.InputError) and issubclass(zd.VolumeInputError, ValueError)
    assert issubclass(zd.TransferFunctionError, errors.PresetError)


class _Terminal(io.StringIO):
    def isatty(self):
        return True


@pytest.mark.parametrize("progress", [True, False])
def test_the_progress_bar_shows_on_a_terminal_only(phantom, monkeypatch, progress):
    terminal = _Terminal()
    monkeypatch.setattr(sys, "stderr", terminal)
    with zd.Scene(phantom, size=SMALL) as scene:
        scene.render(passes=3, progress=progress)
    if progress:   # a bar over the passes, cleared at the end
        assert "| 0/3 [" in terminal.getvalue() and terminal.getvalue().endswith("\r")
    else:
        assert terminal.getvalue() == ""


def test_show_and_reprs_need_no_other_call(phantom):
    shown = zd.show(phantom, size=SMALL, passes=1)    # outside IPython: the image itself
    assert isinstance(shown, zd.Image) and shown._repr_png_().startswith(b"\x89PNG")
    with zd.Scene(phantom, size=SMALL) as scene:
        assert "raycasting" in repr(scene) and "phantom" in repr(scene)
        assert scene._repr_png_().startswith(b"\x89PNG")   # a quick render of a scene not rendered yet
        assert "<img src=\"data:image/png;base64," in scene._repr_html_()
    assert "closed" in repr(scene)


def test_a_fresh_process_prints_nothing_and_writes_only_the_image(phantom, run_fresh, tmp_path):
    out, err = run_fresh(f"""
        import pyzendral as zd
        zd.Scene(zd.open({str(phantom)!r}), size=(160, 128)).render(passes=2).save("x.png")
    """)
    assert out == b"" and err == b""   # standard error is no terminal here: no bar either
    assert [p.name for p in tmp_path.rglob("*")] == ["x.png"]


def test_the_notebook_viewer_takes_a_scene_and_hands_it_back(phantom):
    pytest.importorskip("anywidget")
    import time

    from pyzendral.notebook import Viewer

    with zd.Scene(phantom, size=SMALL, seed=2) as scene:
        before = np.asarray(scene.render(passes=2, progress=False))
        viewer = Viewer(scene, width=192, height=144, passes=2)
        deadline = time.monotonic() + 60
        while not viewer.frame and not viewer.error and time.monotonic() < deadline:
            time.sleep(0.05)
        viewer.close()
        viewer.close()
        assert viewer.frame and not viewer.error
        # The viewer changed film and pose; the next render sets the scene's own again.
        assert np.array_equal(np.asarray(scene.render(passes=2, progress=False)), before)


@pytest.mark.parametrize("mode", ["colour", "only", "cut"])
def test_labels_in_a_scene_render_as_the_module_loads_them(mode, zdl_initialised):
    # The same labelled array through a scene and through the module's loader: the same bytes.
    import pyzendral_core

    volume = ball()
    labels = np.zeros(volume.shape, np.uint8)
    labels[:, :16] = 1   # half the ball
    labels[:16, 16:] = 2
    with zd.Scene(volume, renderer="realistic", size=SMALL, seed=5, labels=labels, show=[1, 2],
                  colours={1: "red"}, label_mode=mode) as scene:
        from_scene = np.asarray(scene.render(passes=3, progress=False))
    assert zd.load_array(volume, labels=labels, show=[1, 2], colours={1: "red"}, mode=mode, renderer="realistic",
                         res=SMALL, preset="auto", view="anterior", seed=5)
    pyzendral_core.set_seed(5)
    assert pyzendral_core.rendering(3)
    from_module = np.asarray(pyzendral_core.get_final_result_uchar4_buffer()).reshape(from_scene.shape)
    assert np.array_equal(from_scene, from_module)


def test_meshes_descriptions_turns_and_progress(tmp_path):
    with zd.Scene(ball(), renderer="realistic", size=SMALL, seed=2) as scene:
        plain = np.asarray(scene.render(passes=2, progress=False))
        # A triangle between the volume and the camera (anterior: the camera looks along +y).
        vertices = np.array([[-40, -60, -40], [40, -60, -40], [0, -60, 40]], np.float32)
        scene.add_mesh((vertices, np.array([[0, 1, 2]])), "red")
        assert scene.renderer == "volume-surfaces" and len(scene.description["mesh"]) == 1
        calls = []
        meshed = np.asarray(scene.render(passes=2, progress=lambda *call: calls.append(call)))
        assert not np.array_equal(meshed, plain)
        assert calls and calls[-1][:2] == (2, 2) and calls[-1][2] >= 0
        # A description's film sets the size; a turn changes the picture.
        scene.apply_description({"film": {"width": 192, "height": 128}})
        assert scene.size == (192, 128)
        before = np.asarray(scene.render(passes=1, progress=False))
        scene.rotate(0, 90)
        assert np.asarray(scene.render(passes=1, progress=False)).shape == before.shape == (128, 192, 4)
        with pytest.raises(errors.ArgumentError):
            scene.rotate(0.5, 0)
        for bad, words in (((vertices, np.array([[0, 1, 7]])), "outside 0..2"),
                           (tmp_path / "none.ply", "not found")):
            with pytest.raises(errors.InputError) as refused:
                scene.add_mesh(bad)
            assert words in one_line(refused.value)
