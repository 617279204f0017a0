"""The film's feature planes (``pyzendral_core.get_film_planes``) as the realistic renderer fills them."""

import os
import pathlib

import numpy as np
import pytest

import pyzendral
from pyzendral.denoise import film_bytes

from test_module import NOT_READY

GOLDEN = pathlib.Path(__file__).resolve().parents[1] / "data" / "golden" / "realistic_phantom_160x128.png"
WIDTH, HEIGHT = 160, 128


@pytest.fixture(scope="module")
def phantom_planes(zdl_initialised, phantom_series):
    """The phantom from the front with the realistic renderer, seed 7: the planes after one pass, then the
    planes and the 8-bit image after eight more (a new average)."""
    assert pyzendral.load_data_from_dcm(phantom_series, renderer="realistic", res=(WIDTH, HEIGHT), preset="auto",
                                        view="anterior", seed=7)
    assert zdl_initialised.rendering(1)
    one = zdl_initialised.get_film_planes()
    assert zdl_initialised.rendering(8)
    eight = zdl_initialised.get_film_planes()
    image = zdl_initialised.get_final_result_uchar4_buffer().copy()
    yield one, eight, image, zdl_initialised.scene_description()
    pyzendral.release()   # later tests expect no scene


def test_no_planes_without_a_scene(run_fresh):
    out, err = run_fresh("""
        import pyzendral_core as z
        print(z.get_film_planes())
        z.init()
        print(z.get_film_planes())
    """)
    assert err == b""
    assert out.startswith(NOT_READY + b"{}\n") and out.count(NOT_READY + b"{}\n") == 2


def test_planes_are_float_arrays_in_the_image_orientation(phantom_planes):
    _, planes, image, description = phantom_planes
    shapes = {"radiance": (HEIGHT, WIDTH, 4), "albedo": (HEIGHT, WIDTH, 3), "normal": (HEIGHT, WIDTH, 3),
              "depth": (HEIGHT, WIDTH)}
    assert {name: (array.shape, array.dtype) for name, array in planes.items()} == \
        {name: (shape, np.float32) for name, shape in shapes.items()}
    # The radiance through the film's exposure curve is the film's own image, row 0 on top.
    converted = film_bytes(planes["radiance"], description["camera"]["exposure"], description["film"]["alphaOutput"])
    difference = np.abs(converted.astype(int) - image.astype(int))
    assert difference.max() <= 1 and (difference == 0).mean() > 0.99
    # The opacity channel counts the passes whose camera ray met the medium: exactly those with a depth.
    assert np.array_equal(planes["radiance"][..., 3] > 0, planes["depth"] > 0)


def test_planes_leave_the_radiance_image_as_it_was(phantom_planes):
    """The image the renderer made before it had feature planes, same scene and seed (ZENDRAL_UPDATE_GOLDEN=1
    writes it anew after a deliberate change of the renderer)."""
    image_module = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    image = phantom_planes[2]
    if os.environ.get("ZENDRAL_UPDATE_GOLDEN") == "1":
        image_module.fromarray(image, "RGBA").save(GOLDEN)
    with image_module.open(GOLDEN) as png:
        golden = np.asarray(png.convert("RGBA"))
    assert np.array_equal(image, golden)


def test_features_of_the_first_interaction(phantom_planes):
    one, eight, _, _ = phantom_planes
    for planes in (one, eight):
        depth, albedo, normal = planes["depth"], planes["albedo"], planes["normal"]
        hit = depth > 0
        # The volume fills 90 % of the shorter side: the corners see the background alone.
        for corner in (np.s_[:6, :6], np.s_[:6, -6:], np.s_[-6:, :6], np.s_[-6:, -6:]):
            assert not hit[corner].any()
            assert not albedo[corner].any() and not normal[corner].any()
        assert hit[HEIGHT // 4:-HEIGHT // 4, WIDTH // 3:-WIDTH // 3].mean() > 0.5
        assert np.all((albedo >= 0) & (albedo <= 1 + 1e-5)) and albedo[hit].max() > 0.3
        assert not normal[~hit].any() and not albedo[~hit].any()
    # One pass: one interaction per pixel, so every normal is a unit vector.
    lengths = np.linalg.norm(one["normal"], axis=2)
    assert np.allclose(lengths[one["depth"] > 0], 1.0, atol=1e-4)
    # Averages of unit vectors are never longer; where all passes met the bone they stay long (the
    # phantom's noise turns the gradient from pass to pass).
    lengths = np.linalg.norm(eight["normal"], axis=2)
    assert lengths.max() <= 1.0 + 1e-4
    assert np.median(lengths[eight["radiance"][..., 3] > 0.999]) > 0.5


def test_depth_grows_where_the_volume_recedes(zdl_initialised):
    """A block of bone whose front face leans back towards the head, seen from the front: the face lies
    further away higher up in the image, and its normal faces the camera and leans the same way throughout."""
    size = 48
    k, j = np.meshgrid(np.arange(size), np.arange(size), indexing="ij")
    front = 8 + 0.6 * k                                  # y (posterior) of the face grows with z (superior)
    slab = np.where(j[:, :, None] >= front[:, :, None], 1500, -1000) * np.ones((1, 1, size))
    assert pyzendral.load_array(slab.astype(np.int16), spacing=(1, 1, 1), modality="CT", renderer="realistic",
                                res=(128, 128), preset="CT-Bone", view="anterior", seed=3)
    assert zdl_initialised.rendering(2)
    planes = zdl_initialised.get_film_planes()
    pyzendral.release()
    depth, normal = planes["depth"], planes["normal"]
    rows = [depth[r, 40:88] for r in (36, 64, 92)]   # top, middle and bottom of the face
    assert all((row > 0).all() for row in rows)
    top, middle, bottom = (float(np.median(row)) for row in rows)
    assert top > middle > bottom
    # The face: one leaning normal for every pixel, turned towards the camera (which looks along +z).
    face = normal[40:88, 40:88].reshape(-1, 3)
    mean = face.mean(axis=0) / np.linalg.norm(face.mean(axis=0))
    assert mean[2] < -0.5 and abs(mean[1]) > 0.2
    assert np.median(face @ mean) > 0.9
