"""One volume as DICOM, NIfTI (qform, sform; RAS order and a flipped one), NRRD (LPS and RAS space)
and MetaImage (.mha, .mhd): every file lands its voxels where its own convention puts them, the
same patient positions as the DICOM series, and renders the same image."""

import numpy as np
import pytest

from synthetic_series import markers, write_series
from test_patient_geometry import marker_transfer_function
from volume_writers import dicom_grid, flipped, write_metaimage, write_nifti, write_nrrd

FORMATS = {
    "nifti-qform": lambda d, g: write_nifti(d / "v.nii", g, "qform"),
    "nifti-sform-gz": lambda d, g: write_nifti(d / "v.nii.gz", g, "sform"),
    "nifti-qform-flipped": lambda d, g: write_nifti(d / "v.nii", flipped(g), "qform"),
    "nifti-sform-flipped": lambda d, g: write_nifti(d / "v.nii.gz", flipped(g, (0, 1), (0, 2)), "sform"),
    "nrrd-lps": lambda d, g: write_nrrd(d / "v.nrrd", g),
    "nrrd-ras-flipped": lambda d, g: write_nrrd(d / "v.nrrd", flipped(g), "right-anterior-superior"),
    "mha": lambda d, g: write_metaimage(d / "v.mha", g),
    "mhd-flipped": lambda d, g: write_metaimage(d / "v.mhd", flipped(g, (1,), (0, 1))),
}


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    """An oblique series with markers on the patient's left, front and head, and its grid as
    pydicom places it."""
    folder = tmp_path_factory.mktemp("dicom") / "series"
    write_series(folder, field=markers, orientation="oblique", size=40, pixel_spacing=(3.5, 3.0), slices=36,
                 gap=3.6)
    return folder, dicom_grid(folder)


def positions(affine, shape):
    """Patient position of every voxel of an array [z, y, x], in (i, j, k) order."""
    k, j, i = np.meshgrid(*(np.arange(n) for n in shape), indexing="ij")
    index = np.stack([i.ravel(), j.ravel(), k.ravel(), np.ones(i.size)])
    return (affine @ index)[:3].T


@pytest.mark.parametrize("name", sorted(FORMATS))
def test_file_voxels_lie_where_the_series_puts_them(tmp_path, series, name):
    import pyzendral

    folder, reference = series
    path, affine = FORMATS[name](tmp_path, reference)
    assert pyzendral.input_kind(path) == name.split("-")[0].replace("mha", "metaimage").replace("mhd", "metaimage")
    volume = pyzendral.read_volume(path)
    # The reader's placement is the file's own (nibabel's or the header's), to a thousandth of a voxel.
    spacing = np.linalg.norm(affine[:3, :3], axis=0)
    corners = positions(volume.affine(), volume.array.shape)[[0, -1]]
    expected = positions(affine, volume.array.shape)[[0, -1]]
    assert np.abs(corners - expected).max() < 1e-3 * spacing.min()
    np.testing.assert_allclose(volume.affine()[:3, :3], affine[:3, :3], atol=1e-3 * spacing.min())
    # Every voxel holds the series' value at its patient position.
    index = np.linalg.inv(reference.affine) @ np.c_[positions(volume.affine(), volume.array.shape),
                                                     np.ones(volume.array.size)].T
    assert np.abs(index[:3] - np.rint(index[:3])).max() < 1e-3
    i, j, k = np.rint(index[:3]).astype(int)
    np.testing.assert_array_equal(volume.array.transpose(2, 1, 0).ravel(order="F"), reference.array[k, j, i])


def render(zdl, load, tf):
    assert load(res=(128, 128), datamapper=tf, view="anterior", seed=3)
    try:
        info = zdl.volume_info()
        assert zdl.rendering(2)
        return zdl.get_final_result_uchar4_buffer().astype(int), np.asarray(info["affine"])
    finally:
        zdl.release()


def marker_centre(image, colour):
    """Row and column of the middle of the pixels where one colour channel clearly leads."""
    rgb = image[..., :3].astype(int)
    others = np.delete(rgb, colour, axis=2).max(axis=2)
    rows, cols = np.nonzero(rgb[..., colour] > others + 60)
    assert rows.size > 20
    return np.array([rows.mean(), cols.mean()])


def test_every_format_renders_the_series_image(zdl_initialised, tmp_path, series, capfd):
    import pyzendral

    folder, reference = series
    tf = marker_transfer_function(tmp_path / "markers.txt", 3000)
    image, affine = render(zdl_initialised, lambda **o: pyzendral.load_data_from_dcm(folder, **o), tf)
    assert image[..., :3].max() > 100
    for name in sorted(FORMATS):
        (tmp_path / name).mkdir()
        path, file_affine = FORMATS[name](tmp_path / name, reference)
        other, placed = render(zdl_initialised, lambda **o: pyzendral.load_volume(path, **o), tf)
        # The module places the grid by the file's own affine ...
        np.testing.assert_allclose(placed, file_affine, atol=2e-3)
        # ... and so draws what the series draws.
        difference = np.abs(other - image)
        if "flipped" in name:
            # The renderer's box runs from the first voxel's centre to half a voxel beyond the last:
            # a grid run the other way shows its content a voxel (3 pixels here) further along.
            for colour in range(3):
                np.testing.assert_allclose(marker_centre(other, colour), marker_centre(image, colour), atol=4,
                                           err_msg=f"{name}: marker {'RGB'[colour]}")
        else:
            assert difference.mean() < 0.01 and difference.max() <= 2, (name, difference.mean(), difference.max())
    capfd.readouterr()


@pytest.mark.parametrize("content, name, message", [
    (b"hello", "v.nii", "ends in .nii but is no NIfTI file (its header is not one)"),
    (b"NRRD0004\ntype: int16\n", "v.mha", "ends in .mha but holds a NRRD header"),
    (b"plain text", "notes.txt", "is not a volume this program reads: a DICOM folder, NIfTI (.nii, .nii.gz, "
                                 ".hdr/.img), NRRD (.nrrd, .nhdr) or MetaImage (.mha, .mhd)"),
    (b"\0" * 400, "v.img", "is no volume file alone, and no NIfTI header v.hdr lies beside it"),
    (b"\0" * 128 + b"DICM", "slice.dcm", "is a single DICOM file: give the folder of its series"),
])
def test_unreadable_inputs_are_named_in_one_line(tmp_path, content, name, message):
    import pyzendral

    path = tmp_path / name
    path.write_bytes(content)
    with pytest.raises(pyzendral.VolumeInputError) as error:
        pyzendral.input_kind(path)
    assert str(error.value) == f"{path} {message}"


# ITK itself reads a NIfTI file cut short as zeros; every format must refuse it instead.
@pytest.mark.parametrize("name, writer, message", [
    ("v.nrrd", write_nrrd, "cannot read {path} as NRRD: "),
    ("v.nii", write_nifti, "{path} is cut short: its header needs "),
    ("v.nii.gz", write_nifti, "cannot read {path} as NIfTI: "),
])
def test_a_truncated_file_is_refused_in_one_line(tmp_path, series, name, writer, message):
    import pyzendral

    path, _ = writer(tmp_path / name, series[1])
    path.write_bytes(path.read_bytes()[:-1000])
    with pytest.raises(pyzendral.VolumeInputError) as error:
        pyzendral.read_volume(path)
    assert str(error.value).startswith(message.format(path=path)) and "\n" not in str(error.value)


def test_zendral_renders_the_real_ct_as_nifti_with_its_organs_in_colour(tmp_path):
    import subprocess
    import sys

    from conftest import REAL_DATA
    from volume_writers import write_ct_with_organs

    series = REAL_DATA / "ct_pancreas_philips"
    if not series.is_dir():
        pytest.skip(f"no real scanner data at {series}")
    write_ct_with_organs(series, tmp_path)
    result = subprocess.run([sys.executable, "-m", "pyzendral", "render", "ct.nii.gz", "--labels", "organs.nii.gz",
                             "--show", "1,2", "--colour", "1=red", "--colour", "2=blue", "--res", "192", "160",
                             "--spp", "2", "--png", "organs"], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("Wrote Save/RenderedImages/organs.png\n")
    from PIL import Image

    rgb = np.asarray(Image.open(tmp_path / "Save" / "RenderedImages" / "organs.png"))[..., :3].astype(int)
    red = (rgb[..., 0] > rgb[..., 2] + 60) & (rgb[..., 0] > rgb[..., 1] + 60)
    blue = (rgb[..., 2] > rgb[..., 0] + 60) & (rgb[..., 2] > rgb[..., 1] + 30)
    # From the front the patient's left (label 1, red) is on the viewer's right.
    assert red.sum() > 100 and blue.sum() > 100
    assert np.nonzero(red)[1].mean() > 96 > np.nonzero(blue)[1].mean()
