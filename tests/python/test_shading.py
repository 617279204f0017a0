"""The ray caster's shading switch: the scene description's visualizer.shading, the Scene keyword and
property, and ``zendral render --shading``."""

import numpy as np
import pytest

import pyzendral as zd

from conftest import zendral


@pytest.fixture(scope="module")
def ball():
    """A ball of one value in air, as a CT (HU)."""
    z, y, x = np.mgrid[:40, :40, :40]
    inside = (x - 20) ** 2 + (y - 20) ** 2 + (z - 20) ** 2 < 14 ** 2
    return np.where(inside, 1200, -1000).astype(np.int16)


def test_scene_keyword_and_property_switch_the_lighting(ball):
    with zd.Scene(ball, size=(128, 128), seed=3, shading=False) as scene:
        assert scene.description["visualizer"]["shading"] is False
        flat = np.asarray(scene.render(4, progress=False), dtype=int)
        scene.shading = True
        lit = np.asarray(scene.render(4, progress=False), dtype=int)
        assert scene.description["visualizer"]["shading"] is True
        # Changing the lighting keeps the transfer function and the framing: the same pixels are seen
        # (but for the outline, which each average samples anew).
        assert ((flat[..., :3].sum(-1) > 0) == (lit[..., :3].sum(-1) > 0)).mean() > 0.97
        change = np.abs(lit - flat).mean()
        assert change > 1.0
        scene.shading = False
        assert np.abs(np.asarray(scene.render(4, progress=False), dtype=int) - flat).mean() < 0.25 * change


def test_scene_file_sets_the_property(ball):
    with zd.Scene(ball, size=(128, 128)) as scene:
        assert scene.shading is True and scene.description["visualizer"]["shading"] is True
        scene.apply_description({"visualizer": {"shading": False}})
        assert scene.shading is False


def test_command_line_option_reaches_the_description(tmp_path):
    tomllib = pytest.importorskip("tomllib")
    from synthetic_series import write_series

    write_series(tmp_path / "series", size=32)
    for option, expected in (("off", False), ("ON", True)):
        code, out, err = zendral(tmp_path, "render", "series", "--res", "128", "128", "--spp", "1",
                                 "--shading", option, "--png", option, "--save-scene", f"{option}.toml")
        assert code == 0, out + err
        assert tomllib.loads((tmp_path / f"{option}.toml").read_text())["visualizer"]["shading"] is expected
    code, out, err = zendral(tmp_path, "render", "series", "--shading", "dim")
    assert code == 2 and err.count("\n") == 1 and "--shading" in err
