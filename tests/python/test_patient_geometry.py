"""Patient geometry: voxels where pydicom's own attributes put them, and named views that show the
patient's left, front and head where a viewer expects them."""

import shutil

import numpy as np
import pytest

from conftest import REAL_DATA
from synthetic_series import MARKERS, ORIENTATIONS, markers, pydicom_voxels, ramp, write_series


def voxel_index(affine, points):
    """Continuous voxel indices (i, j, k) of patient positions."""
    homogeneous = np.c_[points, np.ones(len(points))]
    return (np.linalg.inv(affine) @ homogeneous.T).T[:, :3]


def sample_along_k(volume, index):
    """The volume at integer (i, j) and continuous k, linear along k."""
    i, j, k = (np.rint(index[:, 0]).astype(int), np.rint(index[:, 1]).astype(int), index[:, 2])
    k0 = np.clip(np.floor(k).astype(int), 0, volume.shape[0] - 1)
    k1 = np.clip(k0 + 1, 0, volume.shape[0] - 1)
    f = k - k0
    return (1 - f) * volume[k0, j, i] + f * volume[k1, j, i]


def assert_voxels_where_pydicom_puts_them(folder, series, exact=True):
    points, values = pydicom_voxels(folder)
    index = voxel_index(series.affine, points)
    # In-plane, every pixel lands on a voxel centre.
    assert np.abs(index[:, :2] - np.rint(index[:, :2])).max() < 1e-3
    if exact:  # every slice is one of the grid's
        assert np.abs(index[:, 2] - np.rint(index[:, 2])).max() < 1e-3
        i, j, k = np.rint(index).astype(int).T
        np.testing.assert_array_equal(series.volume[k, j, i], values)
    else:      # resampled along the stack: the grid interpolates between the slices
        np.testing.assert_allclose(sample_along_k(series.volume, index), values, atol=1.0)


@pytest.mark.parametrize("orientation", sorted(ORIENTATIONS))
@pytest.mark.parametrize("reverse_files", [False, True], ids=["files-forward", "files-backward"])
@pytest.mark.parametrize("slice_location", ["increasing", "decreasing", "absent"])
def test_every_voxel_where_pydicom_puts_it(tmp_path, dicom_dump, orientation, reverse_files, slice_location):
    folder = tmp_path / "series"
    write_series(folder, field=ramp, orientation=orientation, size=12, slices=6, pixel_spacing=(3.0, 2.0),
                 reverse_files=reverse_files, slice_location=slice_location)
    series = dicom_dump(folder)
    assert series.resolution == (12, 12, 6)
    np.testing.assert_allclose(series.spacing, (2.0, 3.0, 4.0), rtol=1e-6)   # column, row spacing; gap
    assert_voxels_where_pydicom_puts_them(folder, series)
    assert [line for line in series.log if line.startswith(("Warning", "Error"))] == []
    # A proper rotation or a mirror, never a distortion: the axes are unit and orthogonal.
    axes = series.affine[:3, :3] / np.array(series.spacing)
    np.testing.assert_allclose(axes.T @ axes, np.eye(3), atol=1e-6)


@pytest.mark.parametrize("case, options, warning", [
    ("tilt", {"tilt_degrees": 15.0},
     "The slices are sheared by a gantry tilt of 15.000000 degrees; the volume's placement corrects the tilt."),
    ("unequal gaps", {"gaps": [4, 7, 4, 7, 4]},
     "The slice positions have unequal gaps (smallest 4.000000 mm, largest 7.000000 mm); the slices are "
     "resampled to a regular spacing of 3.714286 mm."),
    ("missing slice", {"gaps": [3, 3, 6, 3, 3]},
     "The series misses 1 slices (gaps smallest 3.000000 mm, largest 6.000000 mm); the slices are resampled to "
     "a regular spacing of 3.000000 mm and the missing ones are interpolated."),
    ("tilt and gaps", {"tilt_degrees": -10.0, "gaps": [2, 2, 5, 2, 2], "orientation": "sagittal"}, None),
])
def test_tilt_and_gaps_are_placed_exactly(tmp_path, dicom_dump, case, options, warning):
    folder = tmp_path / "series"
    write_series(folder, field=ramp, size=12, **{"slices": 6, **options})
    series = dicom_dump(folder)
    assert_voxels_where_pydicom_puts_them(folder, series, exact=False)
    warnings = [line for line in series.log if line.startswith("Warning: ")]
    if warning is not None:
        assert len(warnings) == 1 and warnings[0].startswith(f"Warning: {warning} in "), warnings


def test_big_endian_loads_like_its_little_endian_twin(tmp_path, dicom_dump):
    write_series(tmp_path / "little", field=ramp, size=8, slices=4)
    write_series(tmp_path / "big", field=ramp, size=8, slices=4, big_endian=True)
    little, big = dicom_dump(tmp_path / "little"), dicom_dump(tmp_path / "big")
    np.testing.assert_array_equal(big.volume, little.volume)
    np.testing.assert_array_equal(big.affine, little.affine)
    assert [line for line in big.log if line.startswith(("Warning", "Error"))] == []


def _real_series():
    if not REAL_DATA.is_dir():
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no real scanner data at {REAL_DATA}"))]
    return [pytest.param(p, id=p.name) for p in sorted(REAL_DATA.iterdir()) if any(p.glob("*.dcm"))]


@pytest.mark.parametrize("folder", _real_series())
def test_real_series_slices_where_pydicom_puts_them(folder, dicom_dump):
    pydicom = pytest.importorskip("pydicom")
    series = dicom_dump(folder)
    for path in sorted(folder.glob("*.dcm"))[::7]:
        ds = pydicom.dcmread(path)
        origin = np.asarray(ds.ImagePositionPatient, float)
        i, j, k = voxel_index(series.affine, origin[None])[0]
        assert abs(i) < 1e-3 and abs(j) < 1e-3 and abs(k - round(k)) < 1e-3, (path.name, i, j, k)
        np.testing.assert_array_equal(series.volume[round(k)], ds.pixel_array * float(ds.get("RescaleSlope", 1))
                                      + float(ds.get("RescaleIntercept", 0)))


# Where a viewer expects each side of the patient, from anatomy: (the patient direction pointing to
# the image's right, the one pointing up). Patient frame: x left, y posterior, z superior.
SCREEN = {
    "anterior": ((1, 0, 0), (0, 0, 1)),     # facing the patient: their left on the viewer's right
    "posterior": ((-1, 0, 0), (0, 0, 1)),   # behind them: their left on the viewer's left
    "left": ((0, 1, 0), (0, 0, 1)),         # at their left side: their back on the viewer's right
    "right": ((0, -1, 0), (0, 0, 1)),       # at their right side: their front on the viewer's right
    "superior": ((-1, 0, 0), (0, -1, 0)),   # above the head, face up: their left on the viewer's left
    "inferior": ((1, 0, 0), (0, -1, 0)),    # from the feet, face up: their left on the viewer's right
}

MARKER_TF = """markers
DataMapperMode DM_Mode_CLTF
SLTF_Start
{nodes}SLTF_End
"""


def marker_transfer_function(path, maximum):
    """Body faint grey, the left marker red, the anterior one green, the superior one blue."""
    nodes = [(0, 0, (0, 0, 0)), (60, 0, (0.3, 0.3, 0.3)), (100, 0.02, (0.3, 0.3, 0.3)), (140, 0.02, (0.3, 0.3, 0.3)),
             (500, 0, (1, 0, 0))]
    for colour, value in zip(((1, 0, 0), (0, 1, 0), (0, 0, 1)), (1000, 2000, 3000)):
        nodes += [(value - 100, 0, colour), (value - 50, 1, colour), (min(value + 50, maximum), 1, colour)]
        if value + 100 < maximum:
            nodes.append((value + 100, 0, colour))
    text = ""
    for value, opacity, colour in nodes:
        rgb = " ".join(str(c) for c in colour)
        text += (f"NormalizedIntensity {value / maximum}\nOpacity {opacity}\nEmission {rgb}\n")
    path.write_text(MARKER_TF.format(nodes=text))
    return str(path)


def marker_centroids(image):
    """Centre of the red, green and blue pixels relative to the image centre: (right, up)."""
    rgb = image[..., :3].astype(float)
    height, width = rgb.shape[:2]
    found = {}
    for name, channel in zip(("left", "anterior", "superior"), range(3)):
        others = np.delete(rgb, channel, axis=2).max(axis=2)
        mask = (rgb[..., channel] > 60) & (rgb[..., channel] > 2 * others)
        if mask.sum() < 3:
            continue
        y, x = np.nonzero(mask)
        found[name] = (x.mean() - (width - 1) / 2, (height - 1) / 2 - y.mean())
    return found


@pytest.mark.parametrize("orientation, options", [
    ("axial", {}),
    ("sagittal", {"slice_location": "decreasing"}),
    ("coronal", {"reverse_files": True, "slice_location": "absent"}),
    ("oblique", {"gap": 3.0, "slices": 40}),
])
def test_named_views_show_each_marker_on_its_side(zdl_initialised, tmp_path, capfd, orientation, options):
    zdl = zdl_initialised
    folder = tmp_path / "series"
    write_series(folder, field=markers, orientation=orientation, size=48, pixel_spacing=(3.0, 3.0),
                 **{"slices": 48, "gap": 3.0, **options})
    tf = marker_transfer_function(tmp_path / "markers.txt", 3000)
    assert zdl.init_scene_from_dcm(str(folder), res=(160, 160), datamapper=tf)
    try:
        for view, (right, up) in SCREEN.items():
            assert zdl.set_view(view)
            assert zdl.rendering(2)
            seen = marker_centroids(zdl.get_final_result_uchar4_buffer())
            for name, (centre, _) in MARKERS.items():
                expected = np.array([np.dot(centre, right), np.dot(centre, up)])
                if not np.any(expected):
                    continue   # on the line of sight
                assert name in seen, (view, name)
                got = np.array(seen[name])
                for axis in (0, 1):
                    if abs(expected[axis]) > 10:
                        assert np.sign(got[axis]) == np.sign(expected[axis]) and abs(got[axis]) > 5, \
                            (orientation, view, name, got, expected)
    finally:
        zdl.release()
        capfd.readouterr()


def test_framing_fills_ninety_percent_of_the_shorter_side(zdl_initialised, tmp_path, capfd):
    zdl = zdl_initialised
    folder = tmp_path / "series"
    # A solid box filling the whole grid (two values: a constant series has no range), so the
    # volume's outline is its box.
    write_series(folder, field=lambda p: 1000.0 + (p[..., 0] > 0), size=24, pixel_spacing=(4.0, 4.0),
                 slices=24, gap=4.0)
    tf = tmp_path / "solid.txt"
    tf.write_text("solid\nDataMapperMode DM_Mode_CLTF\nSLTF_Start\nNormalizedIntensity 0\nOpacity 1\n"
                  "Emission 1 1 1\nNormalizedIntensity 1\nOpacity 1\nEmission 1 1 1\nSLTF_End\n")
    assert zdl.init_scene_from_dcm(str(folder), res=(200, 150), datamapper=str(tf))
    try:
        for zoom in (1.0, 0.5):
            assert zdl.set_view("anterior", zoom=zoom)
            assert zdl.rendering(1)
            lit = zdl.get_final_result_uchar4_buffer()[..., :3].max(axis=2) > 40
            rows, columns = np.nonzero(lit)
            extent = max(rows.max() - rows.min() + 1, columns.max() - columns.min() + 1)
            assert abs(extent / 150 - 0.9 * zoom) < 0.04, (zoom, extent)
    finally:
        zdl.release()
        capfd.readouterr()


def test_unknown_view_and_bad_zoom_are_refused(zdl_initialised, tmp_path, capfd):
    zdl = zdl_initialised
    write_series(tmp_path / "series", field=ramp, size=8, slices=3)
    assert zdl.init_scene_from_dcm(str(tmp_path / "series"), res=(128, 128))
    capfd.readouterr()
    try:
        assert zdl.set_view("frontal") is False
        assert capfd.readouterr().out == ("unknown view 'frontal'; the views are anterior, posterior, left, right, "
                                          "superior, inferior\n")
        assert zdl.set_view("Left", zoom=0.0) is False
        assert capfd.readouterr().out == "zoom must be a positive number, got 0\n"
    finally:
        zdl.release()
        capfd.readouterr()


def test_real_sagittal_mr_from_the_front_has_the_patients_left_on_the_right(zdl_initialised, tmp_path, capfd):
    zdl = zdl_initialised
    pydicom = pytest.importorskip("pydicom")
    source = REAL_DATA / "mr_brain_t1_sag_siemens"
    if not source.is_dir():
        pytest.skip(f"no real scanner data at {source}")
    folder = tmp_path / "series"
    shutil.copytree(source, folder)
    # Burn a bright block into the slices on the patient's left (largest x of Image Position).
    files = sorted(folder.glob("*.dcm"), key=lambda p: float(pydicom.dcmread(p).ImagePositionPatient[0]))
    for path in files[-6:]:
        ds = pydicom.dcmread(path)
        pixels = ds.pixel_array.copy()
        pixels[100:156, 100:156] = 4000
        ds.PixelData = pixels.astype(pixels.dtype).tobytes()
        ds.save_as(path)
    tf = tmp_path / "marker.txt"
    # The head faint and grey (the framing holds it), the block opaque and red.
    tf.write_text("marker\nDataMapperMode DM_Mode_CLTF\nSLTF_Start\nNormalizedIntensity 0\nOpacity 0\n"
                  "Emission 0.5 0.5 0.5\nNormalizedIntensity 0.03\nOpacity 0.02\nEmission 0.5 0.5 0.5\n"
                  "NormalizedIntensity 0.9\nOpacity 0.02\nEmission 0.5 0.5 0.5\nNormalizedIntensity 0.95\n"
                  "Opacity 1\nEmission 1 0 0\nNormalizedIntensity 1\nOpacity 1\nEmission 1 0 0\nSLTF_End\n")
    assert zdl.init_scene_from_dcm(str(folder), res=(200, 200), datamapper=str(tf))
    try:
        assert zdl.set_view("anterior")
        assert zdl.rendering(1)
        image = zdl.get_final_result_uchar4_buffer()[..., :3].astype(int)
        red = (image[..., 0] > 100) & (image[..., 0] > image[..., 1] + 60)
        _, columns = np.nonzero(red)
        _, head = np.nonzero(image.max(axis=2) > 30)
        middle = (head.min() + head.max()) / 2
        assert columns.size > 20 and columns.mean() > middle + 10   # the head's right half, as the viewer sees it
    finally:
        zdl.release()
        capfd.readouterr()
