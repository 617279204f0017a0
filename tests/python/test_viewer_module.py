"""The module's calls for an interactive viewer: turning the volume to any rotation, resizing the
film without a rebuild, and passes that add to the average with the GIL released."""

import threading
import time

import numpy as np
import pytest


@pytest.fixture
def scene(zdl_initialised, viewer_series):
    import pyzendral

    zdl = zdl_initialised
    zdl.set_seed(3)
    assert pyzendral.load_data_from_dcm(viewer_series, res=(160, 128), preset="CT-Bone", view="anterior")
    return zdl


def _image(zdl, passes=1):
    result = zdl.render_passes(passes)
    assert result["ok"], result
    return zdl.get_final_result_uchar4_buffer()


def test_passes_add_to_the_average_until_the_scene_changes(scene):
    first = scene.render_passes(2)
    assert (first["ok"], first["cancelled"], first["passes"], first["rendered"]) == (True, False, 2, 2)
    assert scene.render_passes(3)["passes"] == 5
    assert scene.set_orientation(scene.view_rotation("left"), 1.0)
    assert scene.render_passes(1)["passes"] == 1
    assert scene.set_film_size(192, 144, 2.0)
    result = scene.render_passes(1)
    assert (result["passes"], result["width"], result["height"]) == (1, 192, 144)
    assert scene.get_final_result_uchar4_buffer().shape == (144, 192, 4)


def test_an_orientation_shows_what_the_named_view_shows(scene):
    """The same rotation as set_view's, framed for any turn: the image is set_view's shrunk about its
    centre, so the two agree on which side is seen (compared by the mirror asymmetry)."""
    left = scene.view_rotation("left")
    right = scene.view_rotation("right")
    images = {}
    for name, rotation in (("left", left), ("right", right)):
        assert scene.set_orientation(rotation, 1.0)
        images[name] = _image(scene, 4)[..., :3].astype(float)
        assert scene.set_view(name, 1.0)
        images[name + "-view"] = _image(scene, 4)[..., :3].astype(float)

    def balance(image):   # the share of brightness in the image's left half
        return image[:, : image.shape[1] // 2].sum() / image.sum()

    for name in ("left", "right"):
        assert np.sign(balance(images[name]) - 0.5) == np.sign(balance(images[name + "-view"]) - 0.5), name
    assert abs(balance(images["left"]) - balance(images["right"])) > 0.02


@pytest.mark.parametrize("call, message", [
    (lambda z: z.set_orientation([1, 0, 0, 0, 1, 0, 0, 0, -1], 1.0), "must be a rotation"),   # a mirror
    (lambda z: z.set_orientation([2, 0, 0, 0, 1, 0, 0, 0, 1], 1.0), "must be a rotation"),
    (lambda z: z.set_orientation([1, 0, 0, 0, 1, 0], 1.0), "must be a rotation"),
    (lambda z: z.set_orientation("abcdefghi", 1.0), "must be a rotation"),
    (lambda z: z.set_orientation([float("nan")] * 9, 1.0), "must be a rotation"),
    (lambda z: z.set_orientation([1, 0, 0, 0, 1, 0, 0, 0, 1], 0.0), "zoom must be a positive number"),
    (lambda z: z.set_film_size(32, 600, 1.0), "between 64 and 2048"),
    (lambda z: z.set_film_size(800, 4096, 1.0), "between 64 and 2048"),
    (lambda z: z.set_film_size(800, 600, 0.5), "step scale must be within 1 to 16"),
    (lambda z: z.set_film_size(800, 600, float("nan")), "step scale must be within 1 to 16"),
])
def test_bad_arguments_are_refused_in_one_line(scene, capsys, call, message):
    capsys.readouterr()
    assert call(scene) is False
    out = capsys.readouterr().out
    assert message in out and out.count("\n") == 1
    assert scene.render_passes(1)["ok"]   # the scene is as it was
    assert scene.render_passes(0)["ok"] is False


def test_view_rotation_names(zdl_initialised):
    assert zdl_initialised.view_rotation("nowhere") is None
    np.testing.assert_allclose(np.reshape(zdl_initialised.view_rotation("anterior"), (3, 3)) @
                               np.reshape(zdl_initialised.view_rotation("anterior"), (3, 3)).T, np.eye(3), atol=1e-6)


def test_render_passes_lets_other_threads_run_and_can_be_cut_short(scene):
    assert scene.set_film_size(512, 512, 1.0)
    scene.render_passes(1)
    results = {}
    worker = threading.Thread(target=lambda: results.setdefault("long", scene.render_passes(10_000)))
    worker.start()
    # With the GIL held by the render this loop would not turn until it ended.
    turns, started = 0, time.monotonic()
    while time.monotonic() - started < 0.3:
        turns += 1
    scene.cancel_pass()
    worker.join(timeout=60)
    assert not worker.is_alive()
    long = results["long"]
    assert turns > 1000
    assert (long["ok"], long["cancelled"]) == (False, True) and 0 < long["rendered"] < 10_000
    # The average starts again after a cut pass; a cancel asked for between renders is forgotten.
    scene.cancel_pass()
    after = scene.render_passes(2)
    assert (after["ok"], after["passes"]) == (True, 2)


@pytest.mark.parametrize("level, width", [(0.0, 1.0), (0.5, 1.0), (-0.25, 2.0), (0.0, 0.1), (5.0, 10.0), (-5.0, 0.1)])
def test_a_window_over_a_preset_moves_and_stretches_its_ramp(scene, level, width):
    """The viewer's right drag: the ramp from the last clear node to the last visible one moves by
    level spans and stretches about its middle; any window makes a file the module takes."""
    from pyzendral import apply_preset
    from pyzendral.presets import _BY_NAME, shifted_nodes

    nodes = _BY_NAME["ct-bone"].nodes
    moved = shifted_nodes(nodes, level, width)
    visible = [i for i, n in enumerate(nodes) if n.opacity > 0]
    start, end = nodes[visible[0] - 1].value, nodes[visible[-1]].value
    middle, span = (start + end) / 2, end - start
    for old, new in zip(nodes, moved):
        assert new.value == pytest.approx(middle + level * span + (old.value - middle) * width)
        assert (new.opacity, new.colour) == (old.opacity, old.colour)
    assert apply_preset("CT-Bone", level=level, width=width)
    assert scene.render_passes(1)["ok"]
