"""The loaded scene in a notebook: ``pyzendral.show`` and the widget viewer."""

import io
import json
import time

import numpy as np
import pytest


@pytest.fixture
def scene(zdl_initialised, viewer_series):
    import pyzendral

    assert pyzendral.load_data_from_dcm(viewer_series, res=(160, 128), preset="CT-Bone", view="anterior")
    return zdl_initialised


def test_show_gives_the_current_image_as_png(scene):
    from PIL import Image

    import pyzendral

    frame = pyzendral.show(passes=2)   # outside IPython: returned, not displayed
    assert frame.array.shape == (128, 160, 4)
    np.testing.assert_array_equal(frame.array, scene.get_final_result_uchar4_buffer())
    shown = np.asarray(Image.open(io.BytesIO(frame._repr_png_())))
    np.testing.assert_array_equal(shown, frame.array[..., :3])


def test_show_displays_inline_under_ipython(scene, monkeypatch):
    IPython = pytest.importorskip("IPython")
    import IPython.display

    import pyzendral

    shown = []
    monkeypatch.setattr(IPython, "get_ipython", lambda: object())
    monkeypatch.setattr(IPython.display, "display", shown.append)
    assert pyzendral.show() is None
    assert len(shown) == 1 and shown[0]._repr_png_()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_widget_viewer_turns_the_volume(scene):
    pytest.importorskip("anywidget")
    from pyzendral.notebook import Viewer

    viewer = Viewer(width=192, height=144, passes=3)
    try:
        def wait(predicate):
            deadline = time.monotonic() + 30
            while not (viewer.header and predicate(json.loads(viewer.header))):
                assert time.monotonic() < deadline, viewer.header
                time.sleep(0.02)
            return json.loads(viewer.header)

        first = wait(lambda h: h["final"])
        assert (first["width"], first["height"]) == (192, 144) and viewer.frame[:4] == b"\x89PNG"
        viewer.request({"type": "drag", "dx": 0.5, "dy": 0, "seq": 1})
        viewer.request({"type": "idle", "seq": 2})
        turned = wait(lambda h: h["final"] and h["seq"] == 2)
        assert turned["view"]["azimuth"] == pytest.approx(90.0)
        viewer.request({"type": "preset", "name": "/etc/passwd"})
        assert "name must be one of" in viewer.error
    finally:
        viewer.close()
