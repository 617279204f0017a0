"""The module's scene set-up and render calls on a small phantom series."""
import re

import numpy as np
import pytest

from pyzendral.phantom import write_phantom

NOT_READY = "zendral scene is not ready for rendering!\n"


@pytest.fixture(scope="session")
def series(tmp_path_factory):
    folder = tmp_path_factory.mktemp("phantom")
    write_phantom(folder, size=64, slices=16)
    return folder


@pytest.fixture
def ready(zdl_initialised, series, capfd):
    """A ready scene with a 160 x 128 film; yields the module."""
    zdl = zdl_initialised
    assert zdl.init_scene_from_dcm(str(series), res=(160, 128)) is True
    capfd.readouterr()
    yield zdl
    zdl.release()
    capfd.readouterr()


@pytest.mark.parametrize("keywords, film, stdout_line, stderr", [
    ({"res": (4096, 100)}, (128, 2048), "the resolusion of film should be in [128X128, 2048X2048]!", ""),
    ({"res": [640, 480]}, (768, 1024), None, "Expected 'res' to be a tuple.\n"),
    ({"res": (640,)}, (768, 1024), None, "'res' tuple must have exactly 2 elements.\n"),
    ({"res": (300, 200), "datamapper": "tf.TXT"}, (200, 300), "is not a valid datamapper file", ""),
    ({"res": (200, 150), "renderer": "Realistic"}, (150, 200), None, ""),
])
def test_scene_from_dicom_keywords(zdl_initialised, series, capfd, keywords, film, stdout_line, stderr):
    zdl = zdl_initialised
    assert zdl.init_scene_from_dcm(str(series), **keywords) is True
    out, err = capfd.readouterr()
    assert err == stderr
    if stdout_line:
        assert out.count(stdout_line + "\n") == 1
    assert "Scene Zendral Initialized Successfully!" in out
    assert zdl.get_final_result_uchar4_buffer().shape == film + (4,)
    zdl.release()


def test_trailing_slash_still_finds_the_series(zdl_initialised, series, capfd):
    assert zdl_initialised.init_scene_from_dcm(str(series) + "/", res=(128, 128)) is True
    assert f"Directory [{series}//]" not in capfd.readouterr().out
    zdl_initialised.release()


def test_rendering_progress_bar(ready, capfd):
    assert ready.rendering(0) is True
    assert capfd.readouterr().out == "\n"
    assert ready.rendering(2) is True
    out = capfd.readouterr().out
    block = "\u2588"
    bars = out.rstrip("\n").split("\r")[:-1]
    assert len(bars) == 2
    assert re.fullmatch(r"\[" + block * 35 + ">" + " " * 34 + r"\] 50\.0 %  Time: \d+\.\d s", bars[0])
    assert re.fullmatch(r"\[" + block * 70 + r"\] 100\.0 %  Time: \d+\.\d s", bars[1])
    assert out.endswith("\r\n")


def test_negative_spp_is_refused(ready, capfd):
    assert ready.rendering(-1) is False
    assert capfd.readouterr().out == "spp must not be negative: -1\n"


def test_render_result_is_an_image(ready, capfd):
    assert ready.rendering(2) is True
    image = ready.get_final_result_uchar4_buffer()
    assert image.shape == (128, 160, 4) and image.dtype == np.uint8
    assert (image[..., 3] == 255).all()
    assert image[..., :3].max() > 0  # the phantom is visible
    assert image[0, 0, :3].sum() == 0  # the corner is background


@pytest.mark.parametrize("keywords, file", [({"png": "shot.png"}, "shot.png"), ({"png": "shot"}, "shot.png"),
                                            ({}, "img.png"), ({"other": 1}, "img.png")])
def test_save_names(ready, capfd, tmp_path, monkeypatch, keywords, file):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "Save" / "RenderedImages").mkdir(parents=True)
    ready.rendering(1)
    capfd.readouterr()
    assert ready.rendered_result_save_to_png(**keywords) is True
    assert capfd.readouterr().out == "Successfully saved the rendered image\n"
    from PIL import Image

    saved = np.asarray(Image.open(tmp_path / "Save" / "RenderedImages" / file).convert("RGBA"))
    assert (saved == ready.get_final_result_uchar4_buffer()).all()


def test_save_into_a_missing_folder_fails(ready, capfd, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert ready.rendered_result_save_to_png(png="nowhere/shot") is False
    assert capfd.readouterr().out.endswith("Faild to save the rendered image\n")
    assert not any(tmp_path.rglob("*.png"))


def test_copy_result_checks_the_array(ready, capfd):
    ready.rendering(1)
    capfd.readouterr()
    good = np.zeros((128, 160, 4), np.uint8)
    assert ready.copy_final_result_uchar4_buffer(good) is True
    assert (good == ready.get_final_result_uchar4_buffer()).all()

    cases = [
        (np.zeros((160, 128, 4), np.uint8), "Error: the resolusion of img is not as same as film! film:[128,160]\n"),
        (np.zeros((128, 160), np.uint8), "Error: img should be [H,W,C]!\n"),
        (np.zeros((128, 160, 3), np.uint8), "Error: img should be a writable C-contiguous uint8 array"),
        (np.zeros((128, 320, 4), np.uint8)[:, ::2], "Error: img should be a writable C-contiguous uint8 array"),
    ]
    readonly = np.zeros((128, 160, 4), np.uint8)
    readonly.flags.writeable = False
    cases.append((readonly, "Error: img should be a writable C-contiguous uint8 array"))
    for array, message in cases:
        before = array.copy()
        assert ready.copy_final_result_uchar4_buffer(array) is False
        assert capfd.readouterr().out.startswith(message)
        assert (array == before).all()
    with pytest.raises(TypeError):
        ready.copy_final_result_uchar4_buffer(np.zeros((128, 160, 4), np.float32))


def test_rotation_restarts_the_average(ready, capfd):
    ready.rendering(1)
    front = ready.get_final_result_uchar4_buffer()
    assert ready.rotate_volume_x_y_axis(90, 0) is True
    assert ready.rotate_volume_x_y_axis(90, 0) is True
    ready.rendering(1)
    turned = ready.get_final_result_uchar4_buffer()
    assert not (turned == front).all()
    assert ready.rotate_volume_x_y_axis(180, 0) is True  # a full turn shows the first view again
    ready.rendering(1)
    assert np.abs(ready.get_final_result_uchar4_buffer().astype(int) - front).mean() < 1.0


def test_release_closes_the_gates(ready, capfd):
    ready.release()
    capfd.readouterr()
    assert ready.rendering(1) is False
    assert capfd.readouterr().out == NOT_READY
    assert ready.get_final_result_uchar4_buffer().shape == (0,)
