"""The clip plane of the device renderers: a normal in the patient frame and an offset from the
volume's centre; what lies on the normal's side is cut away, in the ray caster and the path
tracer alike, and it moves without a new load."""

import numpy as np
import pytest

import pyzendral as zd


def _lit_halves(image):
    """The share of pixels in the image's left and right halves whose rays meet the volume (the
    film's opacity: the path tracer's background is its environment, not black)."""
    lit = np.asarray(image.radiance)[..., 3] > 0.5
    half = lit.shape[1] // 2
    return lit[:, :half].mean(), lit[:, half:].mean()


@pytest.mark.parametrize("renderer", ["raycasting", "realistic"])
@pytest.mark.parametrize("normal, emptied", [
    ((1.0, 0.0, 0.0), "right"),    # the patient's left: the image's right from the front
    ((-1.0, 0.0, 0.0), "left"),
])
def test_the_plane_cuts_away_its_side(phantom_series, renderer, normal, emptied):
    with zd.Scene(phantom_series, renderer=renderer, preset="CT-Bone", size=(160, 128), seed=1,
                  keep_table=True) as scene:
        whole = _lit_halves(scene.render(passes=2))
        scene.apply_description({"volume": {"clipPlane": [*normal, 0.0]}})
        cut = _lit_halves(scene.render(passes=2))
        scene.apply_description({"volume": {"clipPlane": [0.0, 0.0, 0.0, 0.0]}})
        again = _lit_halves(scene.render(passes=2))
    assert min(whole) > 0.05
    side = 1 if emptied == "right" else 0
    assert cut[side] < 0.3 * whole[side] and cut[1 - side] > 0.7 * whole[1 - side], (whole, cut)
    assert again == pytest.approx(whole, abs=0.01)


def test_the_plane_is_in_the_description(phantom_series):
    with zd.Scene(phantom_series, size=(128, 128)) as scene:
        assert scene.description["volume"]["clipPlane"] == [0.0, 0.0, 0.0, 0.0]
        scene.apply_description({"volume": {"clipPlane": [0.0, 0.0, 1.0, -20.0]}})
        assert scene.description["volume"]["clipPlane"] == [0.0, 0.0, 1.0, -20.0]
