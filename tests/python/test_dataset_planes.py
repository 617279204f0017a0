"""The feature-plane path of the generator (EXR files, the 7-channel features) against the contract of
pyzendral_core.get_film_planes(), with a stand-in for the function where the build lacks it."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

pytest.importorskip("pyarrow")

SCRIPT = """
import numpy as np
import pyzendral, pyzendral_core
from pyzendral.dataset.plan import _item
from pyzendral.dataset import render_item, run

if {fake}:
    def get_film_planes():   # the contract: rows top-first, float32
        image = pyzendral_core.get_final_result_uchar4_buffer()
        if image is None or np.size(image) == 0:
            return {{}}
        height, width = image.shape[:2]
        rows = np.arange(height, dtype=np.float32)[:, None] * np.ones(width, np.float32)
        radiance = image.astype(np.float32) / 255.0
        return {{"radiance": radiance, "albedo": np.stack([rows / height] * 3, -1),
                 "normal": np.dstack([np.zeros((height, width, 2), np.float32), np.ones((height, width), np.float32)]),
                 "depth": rows}}
    pyzendral_core.get_film_planes = get_film_planes

pyzendral.write_phantom("series", size=48, slices=24)
params = dict(series="{cwd}/series", renderer="raycasting", view="left", zoom=1.0, rotate_x=0, rotate_y=0,
              preset="CT-Bone", transfer_function="", light_theta=86.0, light_phi=279.0, light_intensity=5.0,
              environment="none", environment_rotation=0.0, film=[160, 128], noisy_spp=1, reference_spp=4,
              seed=3, reference_seed=4)
item = _item(7, params)
rows = render_item.render_chunk([{{"n": 7, "params": item.params, "key": item.key}}], "out", {{}}, {{"cores": None}})
run.write_manifest("out", {{7: rows[0]}})
"""


@pytest.mark.parametrize("fake", [True])
def test_planes_written_as_exr_and_read_as_features(tmp_path, fake):
    from pyzendral.dataset import open_dataset
    from pyzendral.dataset.reader import read_exr
    from pyzendral.dataset.render_item import has_film_planes

    script = textwrap.dedent(SCRIPT.format(fake=fake and not has_film_planes(), cwd=tmp_path))
    result = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    out = tmp_path / "out"
    data = open_dataset(out, with_rows=True)
    noisy, features, reference, row = data[0]
    assert row["feature_planes"] and row["n"] == 7
    assert sorted(p.name for p in (out / "00000").iterdir()) == [
        "img_7_albedo.exr", "img_7_depth.exr", "img_7_noisy.exr", "img_7_noisy.png", "img_7_normal.exr",
        "img_7_reference.exr", "img_7_reference.png"]
    assert noisy.shape == reference.shape == (128, 160, 4) and features.shape == (128, 160, 7)
    assert noisy.dtype == features.dtype == np.float32
    assert read_exr(out / row["depth_exr"]).shape == (128, 160, 1)
    if not has_film_planes():   # the stand-in's planes come back exactly, rows top first
        rows = np.arange(128, dtype=np.float32)[:, None] * np.ones(160, np.float32)
        np.testing.assert_array_equal(features[..., 6], rows)
        np.testing.assert_array_equal(features[..., 0], rows / 128)
        np.testing.assert_array_equal(features[..., 3:6], np.broadcast_to([0, 0, 1], (128, 160, 3)))
        png = open_dataset(out, source="png")[0]
        np.testing.assert_allclose(png[0], noisy, atol=1e-6)   # the EXR radiance is the 8-bit image / 255 here
        assert png[1].shape == (128, 160, 0)
    assert not (out / ".partial").exists() or not os.listdir(out / ".partial")
