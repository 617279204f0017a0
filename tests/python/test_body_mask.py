"""The CT body mask (the table and what lies outside the patient masked away) and the framing of
the named views on what the transfer function shows."""

import numpy as np
import pytest

import pyzendral as zd
from conftest import REAL_DATA
from pyzendral.body_mask import body_mask, combines_alone

CT_SERIES = REAL_DATA / "ct_pancreas_philips"


def _patient_on_a_table(pad=0):
    """[z, y, x] HU, 1 mm voxels: an elliptic body of water with two air-filled lungs and a bone
    spine, lying on a table of 300 HU in air, on a foam pad ``pad`` voxels thick (0: the table
    touches the back). Also the body's voxels."""
    z, y, x = np.mgrid[0:32, 0:80, 0:96]
    body = ((x - 48) / 40.0) ** 2 + ((y - 36) / 28.0) ** 2 <= 1.0          # back at y = 64
    lungs = (((x - 32) / 8.0) ** 2 + ((y - 32) / 9.0) ** 2 <= 1.0) | (((x - 64) / 8.0) ** 2 + ((y - 32) / 9.0) ** 2 <= 1.0)
    spine = ((x - 48) ** 2 + (y - 54) ** 2) <= 16
    hu = np.full(body.shape, -1000.0, np.float32)
    hu[body] = 0.0
    hu[lungs] = -900.0
    hu[spine] = 700.0
    hu[:, 64 + pad:68 + pad, 2:94] = 300.0   # the table top
    return hu, body


def test_mask_keeps_the_body_and_drops_the_table():
    hu, body = _patient_on_a_table()
    mask = body_mask(hu, (1.0, 1.0, 1.0))
    assert mask is not None and mask.dtype == np.uint8 and mask.shape == hu.shape
    # Every voxel of the body but the single-voxel tips of the ellipse, its lungs included.
    assert mask[body].mean() > 0.999
    # What touches the back may stay, as far as the mask grows back and beyond the skin; the table
    # farther from the body does not.
    from scipy import ndimage

    far = ndimage.distance_transform_edt(~body) > 5   # voxels
    table = hu == 300
    assert (table & far).sum() > 0.5 * table.sum()
    assert not mask[table & far].any()


def test_no_mask_without_a_body():
    air = np.full((8, 32, 32), -1000.0, np.float32)
    assert body_mask(air) is None
    assert body_mask(np.zeros((8, 32, 32), np.float32)) is None   # all body: nothing to take away


@pytest.mark.parametrize("text, alone", [
    ("SLTF_Start\nSLTF_End\n", True),
    ("ChannelCombination 0\nSLTF_Start\nSLTF_End\n", True),
    ("ChannelCombination 4\nSLTF_Start\nDataChannel Mask1\nSLTF_End\n", False),
    ("SLTF_Start\nDataChannel Mask2\nSLTF_End\n", False),
])
def test_a_transfer_function_that_combines_channels_is_left_alone(text, alone):
    assert combines_alone(text) is alone


def _shown_box(image):
    """Rows and columns of the pixels that show something (a tenth of the brightest or more)."""
    lum = np.asarray(image)[..., :3].max(axis=2).astype(float)
    ys, xs = np.nonzero(lum > 0.1 * lum.max())
    return ys.min(), ys.max(), xs.min(), xs.max(), lum.shape


def test_scene_masks_the_table_and_frames_the_spine():
    hu, _ = _patient_on_a_table(pad=2)
    boxes, infos = {}, {}
    for keep in (False, True):
        with zd.Scene(zd.open(hu, modality="CT"), preset="CT-Bone", view="superior", size=(192, 192), seed=3,
                      keep_table=keep) as scene:
            infos[keep] = scene.info()["body_mask"]
            boxes[keep] = _shown_box(scene.render(passes=2))
    assert infos[True] is None
    assert infos[False]["kept_voxels"] > 0 and infos[False]["removed_voxels"] > 0
    # Without the table only the spine shows, seen end-on: a round shape filling the frame. With
    # it, the frame holds the table's wide strip under the spine.
    top, bottom, left, right, _ = boxes[False]
    width, height = right - left + 1, bottom - top + 1
    assert 0.8 < width / height < 1.25 and max(width, height) > 0.8 * 192
    top, bottom, left, right, _ = boxes[True]
    assert right - left + 1 > 2.5 * (bottom - top + 1)


def _views_fill(source):
    fills = {}
    with zd.Scene(source, size=(256, 192), seed=1) as scene:
        for view in zd.VIEWS:
            scene.view = view
            top, bottom, left, right, (height, width) = _shown_box(scene.render(passes=2))
            fill = max(bottom - top + 1, right - left + 1) / min(height, width)
            off = max(abs((top + bottom) / 2 - height / 2) / height, abs((left + right) / 2 - width / 2) / width)
            fills[view] = (round(fill, 3), round(off, 3))
    return fills


def _real_series():
    if not REAL_DATA.is_dir():
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no real scanner data at {REAL_DATA}"))]
    return [pytest.param(p, id=p.name) for p in sorted(REAL_DATA.iterdir()) if any(p.glob("*.dcm"))]


@pytest.mark.parametrize("folder", _real_series())
def test_named_views_frame_what_shows(folder):
    fills = _views_fill(folder)
    for view, (fill, off) in fills.items():
        assert 0.83 <= fill <= 0.95 and off <= 0.05, (view, fills)


def test_phantom_views_frame_what_shows(phantom_series):
    fills = _views_fill(phantom_series)
    for view, (fill, off) in fills.items():
        assert 0.83 <= fill <= 0.95 and off <= 0.05, (view, fills)


@pytest.mark.skipif(not CT_SERIES.is_dir(), reason=f"no real CT at {CT_SERIES}")
def test_real_ct_mask_removes_the_table_rows():
    from scipy import ndimage

    with zd.Scene(CT_SERIES, size=(128, 128)) as scene:
        hu = scene._core.volume_array()
        spacing = scene.info()["spacing"]
    mask = body_mask(hu, spacing)
    # The table top lies below row 376 of every slice, the patient above it.
    assert not mask[:, 392:, :].any()
    soft = hu[:, :370, :] > -200
    regions, _ = ndimage.label(soft)
    largest = regions == np.argmax(np.bincount(regions.ravel())[1:]) + 1
    assert mask[:, :370, :][largest].mean() > 0.999
