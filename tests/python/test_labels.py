"""Label volumes: resampled onto the volume's grid with nearest neighbour, and drawn through Mask1:
chosen labels in colour, alone, or cut away; hidden labels leave no trace."""

import numpy as np
import pytest

import pyzendral
from pyzendral.labels import on_grid
from pyzendral.volume_files import Volume

SPACING = (2.0, 2.0, 2.0)


def phantom():
    """A body of soft tissue (transparent under CT-Bone) holding three organs and a bone."""
    k, j, i = np.mgrid[0:40, 0:48, 0:56]
    body = ((i - 28) / 24) ** 2 + ((j - 24) / 20) ** 2 + ((k - 20) / 18) ** 2 < 1
    volume = np.where(body, 40, -1000).astype(np.int16)
    volume[16:24, 20:28, 40:46] = 1200   # bone on the patient's left (x large)
    labels = np.zeros(volume.shape, np.uint8)
    labels[12:28, 14:34, 8:20] = 1
    labels[14:26, 16:30, 24:34] = 2
    labels[10:18, 30:40, 20:30] = 7
    return volume, labels


def render(labels=None, **options):
    """The phantom with the labels, seen from the camera that frames the bone and every label (the
    view's framing follows what shows, and the images are compared pixel by pixel)."""
    import pyzendral_core

    volume, every_label = phantom()
    assert pyzendral.load_array(volume, spacing=SPACING, modality="CT", labels=every_label, res=(160, 128),
                                preset="CT-Bone", view="anterior", seed=2)
    camera = pyzendral_core.scene_description()["camera"]
    assert pyzendral.load_array(volume, spacing=SPACING, modality="CT", labels=labels, res=(160, 128),
                                preset="CT-Bone", view="anterior", seed=2, **options)
    try:
        assert pyzendral_core.apply_scene_description({"camera": camera})
        assert pyzendral.rendering(2)
        return pyzendral.get_final_result_uchar4_buffer()[..., :3].astype(int)
    finally:
        pyzendral.release()


def test_labels_on_another_grid_are_resampled_by_nearest_neighbour():
    rng = np.random.default_rng(4)
    turn = np.array([[0.0, -1.0, 0.0], [1.0, 0.0, 0.0], [0.0, 0.0, 1.0]])   # the label grid turned 90 degrees
    labels = Volume(rng.integers(0, 5, (9, 11, 13)).astype(np.int16), (3.0, 2.5, 4.0), (20.0, -3.0, 1.0), turn, "")
    target = Volume(np.zeros((20, 18, 16), np.float32), (2.1, 2.3, 2.7), (-2.0, 1.0, -1.0), np.eye(3), "")
    resampled = on_grid(labels, target)
    # Independently: each target voxel's patient position, its nearest label voxel, 0 outside.
    k, j, i = np.mgrid[0:20, 0:18, 0:16]
    points = target.affine() @ np.stack([i.ravel(), j.ravel(), k.ravel(), np.ones(i.size)])
    index = np.rint(np.linalg.inv(labels.affine()) @ points)[:3].astype(int)
    inside = np.all((index >= 0) & (index < np.array([13, 11, 9])[:, None]), axis=0)
    expected = np.zeros(i.size, np.int16)
    expected[inside] = labels.array[index[2, inside], index[1, inside], index[0, inside]]
    np.testing.assert_array_equal(resampled.ravel(), expected)
    assert 0 < inside.mean() < 1   # the grids overlap in part


def test_hidden_labels_leave_no_trace(zdl_initialised, capfd):
    _, labels = phantom()
    alone = np.where(labels == 2, labels, 0)
    shown = render(labels, show=[2], colours={2: "green"})
    np.testing.assert_array_equal(shown, render(alone, show=[2], colours={2: "green"}))
    plain = render()
    organ = np.abs(shown - plain).max(axis=2) > 30
    assert organ.sum() > 200                                          # the shown label is drawn ...
    green = shown[organ]
    assert (green[:, 1] > green[:, 0] + 40).mean() > 0.9              # ... in its colour
    capfd.readouterr()


def test_only_draws_the_labels_and_cut_removes_them(zdl_initialised, capfd):
    volume, labels = phantom()
    only = render(labels, show=[1, 7], mode="only")
    lit = only.max(axis=2) > 30
    # Columns of the image hold the patient's x (left on the right): label 1 spans x 8..20, label 7 x 20..30.
    columns = np.nonzero(lit.any(axis=0))[0]
    assert lit.sum() > 300 and columns.min() < 80 < columns.max()
    bone = render()
    around_bone = labels.copy()
    around_bone[15:25, 19:29, 39:47] = 3   # the bone and a voxel around it: no blend of it is left
    cut = render(around_bone, show=[3], mode="cut")
    assert (bone.max(axis=2) > 60).sum() > 100 and (cut.max(axis=2) > 60).sum() == 0   # the bone is gone
    capfd.readouterr()


@pytest.mark.parametrize("options, message", [
    ({"show": [4]}, "label 4 is not in the label volume (its labels: 1, 2, 7)"),
    ({"show": [2, 2]}, "a label is named twice"),
])
def test_a_label_that_is_not_there_is_named(zdl_initialised, options, message):
    volume, labels = phantom()
    with pytest.raises(pyzendral.VolumeInputError, match=f"^{message}$".replace("(", r"\(").replace(")", r"\)")):
        pyzendral.load_array(volume, labels=labels, **options)


def _label_file(path, labels):
    import SimpleITK as sitk

    image = sitk.GetImageFromArray(labels)
    image.SetSpacing(SPACING)
    sitk.WriteImage(image, str(path))
    return path


@pytest.mark.parametrize("labels, options, message", [
    (np.zeros((40, 48, 56), np.uint8), {}, "the label volume holds no label (every voxel is 0)"),
    (np.arange(40 * 48 * 56).reshape(40, 48, 56) % 60, {}, "at most 50 labels can be shown at once, got 59"),
    (phantom()[1], {"show": [4]}, "label 4 is not in the label volume (its labels: 1, 2, 7)"),
])
def test_a_label_file_that_cannot_be_used_is_named(zdl_initialised, tmp_path, labels, options, message):
    path = _label_file(tmp_path / "labels.mha", labels.astype(np.int16))
    with pytest.raises(pyzendral.VolumeInputError) as caught:
        pyzendral.load_array(phantom()[0], spacing=SPACING, labels=str(path), **options)
    assert str(caught.value) == f"label file {path}: {message}"


@pytest.mark.parametrize("spacing, direction, message", [
    ((2.0, 2.0, np.inf), np.eye(3), "the label volume has a spacing of (2.0, 2.0, inf): not three positive finite"),
    ((2.0, 2.0, 2.0), np.diag([1.0, 1.0, 1e308]), "the label volume has a direction that is no set of independent"),
    ((2.0, 2.0, 2.0), [[1.0, 1.0, 0.0], [0.0, 0.0, 0.0], [0.0, 0.0, 1.0]], "the label volume has a direction"),
])
def test_a_label_grid_that_cannot_be_inverted_is_one_line(capfd, spacing, direction, message):
    # SimpleITK's C++ would print pages of vnl_svd warnings on it and resample to nothing.
    labels = Volume(np.ones((8, 8, 8), np.int16), spacing, (0.0, 0.0, 0.0), np.asarray(direction), "")
    target = Volume(np.zeros((8, 8, 8), np.float32), SPACING, (1.0, 0.0, 0.0), np.eye(3), "")
    capfd.readouterr()
    with pytest.raises(pyzendral.VolumeInputError, match="^" + message.replace("(", r"\(").replace(")", r"\)")):
        on_grid(labels, target)
    assert capfd.readouterr().err == ""
