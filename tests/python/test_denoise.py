"""Denoising with Intel Open Image Denoise (``pyzendral.denoise``), in the wrapper and ``zendral render --denoise``."""

import sys

import numpy as np
import pytest

import pyzendral
import pyzendral.denoise as denoising
from pyzendral.denoise import DenoiserError, denoise

from conftest import zendral


def relative_mse(x, reference):
    """Over pixels and colour channels of linear radiance, as bench/denoise_bench.py reports it."""
    x, reference = x[..., :3].astype(np.float64), reference[..., :3].astype(np.float64)
    return float(np.mean((x - reference) ** 2 / (reference ** 2 + 1e-2)))


@pytest.fixture(scope="module")
def phantom_passes(zdl_initialised, phantom_series):
    """The phantom with the realistic renderer on a small film: four passes, then a reference of many."""
    assert pyzendral.load_data_from_dcm(phantom_series, renderer="realistic", res=(128, 128), preset="auto",
                                        view="anterior", seed=11)
    assert zdl_initialised.rendering(4)
    noisy = zdl_initialised.get_film_planes()
    assert zdl_initialised.rendering(96)
    yield noisy, zdl_initialised.get_film_planes()["radiance"]
    pyzendral.release()   # later tests expect no scene


def test_denoiser_lowers_the_error_against_a_converged_image(phantom_passes):
    pytest.importorskip("pyoidn", reason="pyoidn is not installed (pip install pyoidn)")
    noisy, reference = phantom_passes
    before = relative_mse(noisy["radiance"], reference)
    guided = denoise(noisy["radiance"], noisy["albedo"], noisy["normal"])
    assert guided.shape == noisy["radiance"].shape and guided.dtype == np.float32
    assert np.array_equal(guided[..., 3], noisy["radiance"][..., 3])   # the opacity passes through
    assert relative_mse(guided, reference) < 0.5 * before
    # The guides cleaned first, and the colour alone.
    prefiltered = denoise(noisy["radiance"], noisy["albedo"], noisy["normal"], prefilter=True, quality="fast")
    assert relative_mse(prefiltered, reference) < 0.5 * before
    alone = denoise(noisy["radiance"][..., :3])
    assert alone.shape == (128, 128, 3) and relative_mse(alone, reference) < 0.5 * before


@pytest.mark.parametrize("radiance, opacity, exposure, alpha_output, colour, alpha", [
    (0.0, 0.0, 0.75, False, 0, 255),
    (1.0, 0.0, 0.75, False, 251, 255),     # (1 - e^-4) * 255.99
    (1000.0, 0.0, 0.75, False, 255, 255),
    (1.0, 0.0, 0.0, False, 161, 255),      # (1 - e^-1) * 255.99
    (0.0, 0.0, 1.0, False, 0, 255),        # infinite factor: 0 stays 0 ...
    (1e-3, 0.0, 1.0, False, 255, 255),     # ... anything positive is 255
    (1.0, 0.5, 0.75, True, 251, 127),
    (1.0, 0.0, 0.75, True, 251, 0),
    (-1.0, 1.0, 0.0, True, 73, 255),       # (1 - e) * 255.99 = -439.9: its low byte, as the film's cast keeps it
])
def test_film_bytes_follow_the_film(radiance, opacity, exposure, alpha_output, colour, alpha):
    rgba = denoising.film_bytes(np.array([[[radiance, radiance, radiance, opacity]]], np.float32), exposure,
                                alpha_output)
    assert rgba.dtype == np.uint8 and rgba.tolist() == [[[colour, colour, colour, alpha]]]


@pytest.mark.parametrize("arguments, message", [
    ((np.zeros((4, 4)),), "radiance must be an array of shape"),
    ((np.zeros((4, 4, 3)), np.zeros((4, 5, 3))), "albedo must be an array of shape"),
    ((np.zeros((4, 4, 3)), None, np.zeros((4, 4, 3))), "a normal plane needs the albedo plane too"),
])
def test_bad_planes_are_refused(arguments, message):
    with pytest.raises(ValueError, match=message):
        denoise(*arguments)


def test_without_pyoidn_nothing_claims_a_denoised_image(phantom_passes, zdl_initialised, monkeypatch, tmp_path,
                                                        capsys):
    # The plain image is kept (nothing lost) but the call says the denoising did not happen, and
    # the command refuses --denoise before it loads anything.
    monkeypatch.setitem(sys.modules, "pyoidn", None)   # import pyoidn raises ImportError
    monkeypatch.setattr(denoising, "_device", None)
    with pytest.raises(DenoiserError, match=r"^pyoidn is not installed \(pip install pyoidn\)$"):
        denoise(np.ones((4, 4, 3), np.float32))
    monkeypatch.chdir(tmp_path)
    (tmp_path / "Save" / "RenderedImages").mkdir(parents=True)
    capsys.readouterr()
    assert pyzendral.rendering_and_save_to_png(1, png="plain.png", denoise=True) is False
    errors = [line for line in capsys.readouterr().out.splitlines() if "Error" in line]
    assert errors == ["Error: pyoidn is not installed (pip install pyoidn): the image is saved without denoising"]
    assert (tmp_path / "Save" / "RenderedImages" / "plain.png").is_file()

    from pyzendral.cli import main

    assert main(["render", "--denoise", "--png", "x"]) == 2
    assert capsys.readouterr().err == "zendral: error: --denoise: pyoidn is not installed (pip install pyoidn)\n"


def test_render_command_denoises(tmp_path):
    pytest.importorskip("pyoidn", reason="pyoidn is not installed (pip install pyoidn)")
    image = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    from synthetic_series import write_series

    write_series(tmp_path / "series", size=32)
    pngs = []
    for name, extra in (("plain", []), ("clean", ["--denoise"])):
        code, out, err = zendral(tmp_path, "render", "series", "--res", "128", "128", "--spp", "2", "--renderer",
                                 "realistic", "--envmap", "none", "--seed", "5", "--png", name, *extra)
        assert code == 0 and err == "", out + err
        assert out.endswith(f"Wrote Save/RenderedImages/{name}.png\n")
        with image.open(tmp_path / "Save" / "RenderedImages" / f"{name}.png") as png:
            assert png.size == (128, 128) and png.mode == "RGBA"
            pngs.append(np.asarray(png).astype(int))
    plain, clean = pngs
    assert not np.array_equal(plain, clean)
    # Denoising keeps the picture: the same mean brightness, far less pixel-to-pixel variation.
    assert abs(plain[..., :3].mean() - clean[..., :3].mean()) < 4
    assert np.abs(np.diff(clean[..., :3], axis=1)).mean() < np.abs(np.diff(plain[..., :3], axis=1)).mean()
