"""NumPy arrays as volumes: array[k, j, i] is voxel (i, j, k) in any dtype and order, placed by
spacing, origin and direction like a series; bad arrays are refused in one line; a C-ordered
float32 array is read where it lies."""

import numpy as np
import pytest

from conftest import ANSI
from synthetic_series import MARKERS, ORIENTATIONS, markers
from test_patient_geometry import SCREEN, marker_centroids, marker_transfer_function


def marker_volume(orientation="sagittal", size=(40, 44, 48), spacing=(3.0, 3.2, 3.4)):
    """The marker body sampled on a grid whose x and y run along the orientation's rows and
    columns: (array [z, y, x], direction, origin)."""
    row, column = (np.asarray(v, float) for v in ORIENTATIONS[orientation])
    direction = np.c_[row, column, np.cross(row, column)]
    extent = (np.asarray(size) - 1) * spacing
    origin = -direction @ (extent / 2)
    k, j, i = np.meshgrid(*(np.arange(n) for n in size[::-1]), indexing="ij")
    points = origin + np.stack([i, j, k], -1) * spacing @ direction.T
    return markers(points).astype(np.int16), direction, origin


@pytest.fixture(scope="module")
def volume():
    return marker_volume()


def render(zdl, array, direction, origin, tf, spacing=(3.0, 3.2, 3.4)):
    import pyzendral

    assert pyzendral.load_array(array, spacing=spacing, origin=origin, direction=direction, modality="CT",
                                res=(128, 128), datamapper=tf, view="anterior", seed=5)
    try:
        assert zdl.rendering(2)
        return zdl.get_final_result_uchar4_buffer().copy(), zdl.volume_info()
    finally:
        zdl.release()


def test_named_views_show_each_marker_on_its_side(zdl_initialised, tmp_path, capfd):
    import pyzendral

    array, direction, origin = marker_volume("oblique")
    tf = marker_transfer_function(tmp_path / "markers.txt", 3000)
    assert pyzendral.load_array(array, spacing=(3.0, 3.2, 3.4), origin=origin, direction=direction,
                                res=(160, 160), datamapper=tf)
    try:
        info = zdl_initialised.volume_info()
        np.testing.assert_allclose(np.asarray(info["affine"])[:3, :3], direction * (3.0, 3.2, 3.4), atol=1e-5)
        np.testing.assert_allclose(np.asarray(info["affine"])[:3, 3], origin, atol=1e-4)
        assert info["resolution"] == (40, 44, 48) and info["patient_frame"]
        for view, (right, up) in SCREEN.items():
            assert zdl_initialised.set_view(view) and zdl_initialised.rendering(2)
            seen = marker_centroids(zdl_initialised.get_final_result_uchar4_buffer())
            for name, (centre, _) in MARKERS.items():
                expected = np.array([np.dot(centre, right), np.dot(centre, up)])
                for axis in (0, 1):
                    if abs(expected[axis]) > 10:
                        assert np.sign(seen[name][axis]) == np.sign(expected[axis]), (view, name, seen)
    finally:
        zdl_initialised.release()
        capfd.readouterr()


LAYOUTS = {
    "int16 C": lambda a: a,
    "int16 Fortran": lambda a: np.asfortranarray(a),
    "uint16 strided slice": lambda a: np.repeat(a.astype(np.uint16), 2, axis=2)[:, :, ::2],
    "float32 reversed view": lambda a: np.ascontiguousarray(a[::-1, ::-1].astype(np.float32))[::-1, ::-1],
    "float64 Fortran": lambda a: np.asfortranarray(a.astype(np.float64)),
    "int64 C": lambda a: a.astype(np.int64),
    "float16 (converted first)": lambda a: a.astype(np.float16),
}


def test_every_dtype_and_order_renders_the_same(zdl_initialised, tmp_path, volume, capfd):
    array, direction, origin = volume
    tf = marker_transfer_function(tmp_path / "markers.txt", 3000)
    reference, _ = render(zdl_initialised, array, direction, origin, tf)
    for name, layout in LAYOUTS.items():
        converted = layout(array)
        np.testing.assert_array_equal(converted.astype(np.float64), array)
        image, info = render(zdl_initialised, converted, direction, origin, tf)  # the TF reads normalised values
        assert info["resolution"] == (40, 44, 48), name
        np.testing.assert_array_equal(image, reference, err_msg=name)
    capfd.readouterr()


@pytest.mark.parametrize("array, keywords, message", [
    (np.full((4, 5, 6), np.nan, np.float32), {}, "Error: The volume holds NaN, infinite or out-of-range values (the "
                                                 "first at voxel x 0, y 0, z 0); replace them before rendering"),
    (np.where(np.arange(120).reshape(4, 5, 6) == 77, np.inf, 1.0), {},
     "Error: The volume holds NaN, infinite or out-of-range values (the first at voxel x 5, y 2, z 2)"),
    (np.zeros((4, 5)), {}, "the volume must be a 3-D array indexed [z, y, x], got 2 dimensions"),
    (np.zeros((4, 5, 6), complex), {}, "the volume must hold integers or floating-point numbers, got complex128"),
    (np.zeros((4, 5, 6), object), {}, "the volume must hold integers or floating-point numbers, got object"),
    (np.zeros((4, 0, 6)), {}, "the volume has an axis of 0 voxels"),
    (np.arange(120.0).reshape(4, 5, 6), {"spacing": (1, 0, 1)}, "spacing must be three positive numbers"),
    (np.arange(120.0).reshape(4, 5, 6), {"origin": (0, np.nan, 0)}, "origin must be three finite numbers"),
    (np.arange(120.0).reshape(4, 5, 6), {"direction": [[1, 0, 0], [0, 1, 0], [0, 1, 0]]},
     "direction must be a 3 x 3 matrix whose columns are unit vectors"),
    (np.arange(120.0).reshape(4, 5, 6), {"direction": np.eye(3) * 2}, "direction must be a 3 x 3 matrix"),
    (np.arange(120.0).reshape(4, 5, 6), {"labels": np.zeros((4, 5, 7), np.uint8)},
     "labels must lie on the volume's grid"),
])
def test_bad_arrays_are_refused_in_one_line(zdl_initialised, capfd, array, keywords, message):
    capfd.readouterr()
    assert zdl_initialised.init_scene_from_array(array, **keywords) is False
    # The one line that says what is wrong, before the scene's own closing lines.
    lines = [ANSI.sub("", line) for line in capfd.readouterr().out.splitlines()]
    lines = [line for line in lines if line.startswith("Error: The volume") or not line.startswith(("Info", "Error"))]
    assert lines and lines[0].startswith(message), lines


def test_a_c_ordered_float32_array_is_read_where_it_lies(run_fresh):
    # NumPy reports its allocations to tracemalloc: a converted copy of the 64 MiB array would show.
    out, _ = run_fresh("""
        import resource, tracemalloc
        import numpy as np
        import pyzendral as zdl
        zdl.init()
        array = np.random.default_rng(1).normal(size=(128, 256, 512)).astype(np.float32)
        for layout in (array, np.asfortranarray(array.transpose(2, 1, 0)).transpose(2, 1, 0)):
            tracemalloc.start()
            assert zdl.load_array(layout, res=(128, 128))
            peak = tracemalloc.get_traced_memory()[1]
            tracemalloc.stop()
            zdl.release()
            print("PEAK", peak)
    """)
    peaks = [int(line.split()[1]) for line in out.decode().splitlines() if line.startswith("PEAK")]
    assert len(peaks) == 2 and max(peaks) < 1 << 20, peaks   # under 1 MiB of NumPy memory for a 64 MiB array


@pytest.mark.parametrize("spacing, shown", [
    ((1e9, 1, 1), "1e+09"), ((1, 3.4e38, 1), "3.4e+38"), ((1, 1, np.inf), "inf"), ((np.nan, 1, 1), "nan"),
    ((0, 1, 1), "0"), ((1, -2, 1), "-2"), ((1, 1e-300, 1), "1e-300"),
])
def test_spacings_beyond_the_bound_are_refused_naming_value_and_bound(zdl_initialised, capfd, spacing, shown):
    capfd.readouterr()
    assert zdl_initialised.init_scene_from_array(np.arange(120.0).reshape(4, 5, 6), spacing=spacing) is False
    lines = [ANSI.sub("", line) for line in capfd.readouterr().out.splitlines()]
    want = f"spacing must be three positive numbers (x, y, z) in mm, each from 1e-06 up to 100000: got {shown}"
    assert [line for line in lines if line.startswith("spacing")] == [want], lines


def test_the_largest_spacing_loads(zdl_initialised, capfd):
    assert zdl_initialised.init_scene_from_array(np.arange(120.0).reshape(4, 5, 6), spacing=(1e5, 1e5, 1e5),
                                                 res=(128, 128)) is True
    capfd.readouterr()


@pytest.mark.parametrize("array, keywords, message", [
    (np.zeros((4, 5, 6)), {"modality": None},
     'modality must be a string such as "CT" or "MR" ("" for none), got None'),
    # The module's binding would answer these with its page of accepted signatures.
    (np.zeros((4, 5, 6)).tolist(), {},
     "array must be a NumPy array (numpy.asarray makes one of nested lists), got list"),
    (np.zeros((4, 5, 6)), {"res": [128]}, "res must be (width, height), two whole numbers of pixels, got [128]"),
    (np.zeros((4, 5, 6)), {"res": (1e9, 1)},
     "res must be (width, height), two whole numbers of pixels, got (1000000000.0, 1)"),
    (np.zeros((4, 5, 6)), {"labels": 5}, "labels must be a label file, a Volume or an integer array on the volume's "
                                         "grid, got int"),
    (np.zeros((4, 5, 6)), {"labels": np.ones((4, 5, 6), np.uint8), "show": "1,2"},
     "show must be a list of labels (whole numbers), got '1,2'"),
    (np.zeros((4, 5, 6)), {"labels": np.ones((4, 5, 6), np.uint8), "show": []}, "show names no label"),
])
def test_load_array_checks_its_arguments_in_one_line(array, keywords, message):
    import pyzendral

    with pytest.raises(ValueError) as caught:
        pyzendral.load_array(array, **keywords)
    assert str(caught.value) == message
