"""NIfTI placed as its standard says and as nibabel reads it: the sform when sform_code > 0, else the
qform, else the voxel sizes alone; spacing and directions from the chosen matrix, not pixdim.
NIfTI-1, NIfTI-2 and .hdr/.img pairs of one volume are the same volume; a 4-D file opens one of
its volumes. Fixtures are written here with nibabel; the last test reads nibabel's own test data."""

import gzip
import logging
import pathlib
import shutil

import numpy as np
import pytest

LPS_FROM_RAS = np.diag([-1.0, -1.0, 1.0, 1.0])


def oblique():
    """An oblique grid, RAS: 0.9 x 0.8 x 1.5 mm voxels, x and y index axes swapped, tilted 10 degrees."""
    turn = np.radians(10)
    tilt = np.array([[1, 0, 0], [0, np.cos(turn), -np.sin(turn)], [0, np.sin(turn), np.cos(turn)]])
    affine = np.eye(4)
    affine[:3, :3] = tilt @ np.array([[0.0, -1, 0], [1, 0, 0], [0, 0, 1]]) @ np.diag([0.9, 0.8, 1.5])
    affine[:3, 3] = (12.0, -4.0, 30.0)
    return affine


RAS = oblique()
AXIAL = np.diag([3.0, 2.0, 1.0, 1.0])
SHEAR = np.array([[0, 0, 0.4, 0], [0.3, 0, 0, 0], [0, 0, 0, 0], [0, 0, 0, 0]])


@pytest.fixture(scope="module")
def voxels():
    return np.random.default_rng(7).integers(-1000, 2000, (5, 6, 4)).astype(np.int16)   # [i, j, k]


def save(path, data, sform=None, qform=None, codes=(0, 0), zooms=None, kind="Nifti1Image", endianness=None):
    """A NIfTI file or pair of ``data`` [i, j, ...] with the forms given (RAS) and codes (sform, qform);
    pixdim from ``zooms`` when given. Returns the path nibabel wrote (the .hdr for a pair)."""
    import nibabel as nib

    cls = getattr(nib, kind)
    header = cls.header_class(endianness=endianness) if endianness else None
    image = cls(data, None, header)
    image.set_data_dtype(data.dtype)
    if zooms is not None:
        image.header.set_zooms(zooms)
    image.set_qform(qform, code=codes[1])
    image.set_sform(sform, code=codes[0])
    nib.save(image, str(path))
    return path


def read(path, **keywords):
    import pyzendral

    return pyzendral.read_volume(path, **keywords)


def lps(affine):
    return LPS_FROM_RAS @ affine


def assert_same_volume(volume, reference):
    np.testing.assert_array_equal(volume.array, reference.array)
    assert volume.array.dtype == reference.array.dtype
    np.testing.assert_allclose(volume.affine(), reference.affine(), atol=1e-6)


def gzip_pair(header):
    """The pair beside ``header`` (.hdr, .img) gzipped into .hdr.gz and .img.gz."""
    for source in (header, header.with_suffix(".img")):
        target = source.with_name(source.name + ".gz")
        target.write_bytes(gzip.compress(source.read_bytes(), mtime=0))
        source.unlink()
    return header.with_name(header.name + ".gz")


# name -> the same volume written another way (in folder d, forms f): the file to give read_volume
TWINS = {
    "nifti-2 .nii": lambda d, f: save(d / "v.nii", *f, kind="Nifti2Image"),
    "nifti-2 .nii.gz": lambda d, f: save(d / "v.nii.gz", *f, kind="Nifti2Image"),
    "nifti-1 big-endian": lambda d, f: save(d / "v.nii", *f, endianness=">"),
    "nifti-1 pair, the .hdr": lambda d, f: save(d / "v.hdr", *f, kind="Nifti1Pair"),
    "nifti-1 pair, the .img": lambda d, f: save(d / "v.hdr", *f, kind="Nifti1Pair").with_suffix(".img"),
    "nifti-2 pair, the .hdr": lambda d, f: save(d / "v.hdr", *f, kind="Nifti2Pair"),
    "nifti-2 pair big-endian": lambda d, f: save(d / "v.hdr", *f, kind="Nifti2Pair", endianness=">"),
    "nifti-1 pair gzipped": lambda d, f: gzip_pair(save(d / "v.hdr", *f, kind="Nifti1Pair")),
    "nifti-1 pair upper case": lambda d, f: save(d / "V.HDR", *f, kind="Nifti1Pair").with_suffix(".IMG"),
}


@pytest.mark.parametrize("name", sorted(TWINS))
def test_nifti_2_and_pairs_hold_the_same_volume_as_a_nifti_1_file(tmp_path, voxels, name):
    import pyzendral

    forms = (voxels, RAS, RAS, (1, 1))
    reference = read(save(tmp_path / "reference.nii", *forms))
    (tmp_path / "twin").mkdir()
    path = TWINS[name](tmp_path / "twin", forms)
    assert pyzendral.input_kind(path) == "nifti"
    assert_same_volume(read(path), reference)
    np.testing.assert_allclose(reference.affine(), lps(RAS), atol=1e-5)


# (sform, qform, codes (sform, qform), pixdim): the matrix the standard chooses, in RAS
CHOICES = {
    "sform only, pixdim disagrees": (RAS, None, (1, 0), (2.0, 2.0, 2.0), RAS),
    "qform only": (None, RAS, (0, 1), None, RAS),
    "both, sform code 2 over qform 1": (AXIAL, RAS, (2, 1), None, AXIAL),
    "sform code 0 leaves the qform": (AXIAL, RAS, (0, 1), None, RAS),
    # A shear stays as the sform states it: unit directions that are not orthogonal.
    "sheared sform": (RAS + SHEAR, None, (1, 0), None, RAS + SHEAR),
}


@pytest.mark.parametrize("name", sorted(CHOICES))
def test_the_standard_chooses_the_form_and_its_scales_size_the_voxels(tmp_path, voxels, name):
    import nibabel as nib

    sform, qform, codes, zooms, chosen = CHOICES[name]
    path = save(tmp_path / "v.nii", voxels, sform, qform, codes, zooms)
    volume = read(path)
    np.testing.assert_allclose(volume.affine(), lps(chosen), atol=1e-5)
    np.testing.assert_allclose(volume.affine(), lps(nib.load(str(path)).affine), atol=1e-5)
    np.testing.assert_allclose(volume.spacing, np.linalg.norm(chosen[:3, :3], axis=0), rtol=1e-6)
    np.testing.assert_allclose(np.linalg.norm(volume.direction, axis=0), 1.0, rtol=1e-6)


def shifted(by):
    moved = RAS.copy()
    moved[:3, 3] += by
    return moved


# (sform, qform, codes, pixdim): the one warning's words, or None for none
WARNINGS = [
    (shifted((0.0, 0.0, 0.3)), RAS, (1, 1), None, None),                 # under half a voxel apart
    (shifted((0.0, 0.0, 1.6)), RAS, (1, 1), None, "sform and qform place its corners up to 1.6 mm"),
    # Apart at the far corners only: a turn of 2 degrees about the first voxel.
    (RAS @ np.array([[np.cos(0.035), -np.sin(0.035), 0, 0], [np.sin(0.035), np.cos(0.035), 0, 0], [0, 0, 1, 0],
                     [0, 0, 0, 1]]), RAS, (1, 1), None, "placed by the sform, as the NIfTI standard chooses"),
    (shifted((0.0, 0.0, 9.0)), RAS, (1, 0), None, None),                 # a qform of code 0 says nothing
    (None, None, (0, 0), (0.5, 2.0, 3.0), "has no orientation (its qform_code and sform_code are 0)"),
]


@pytest.mark.parametrize("sform, qform, codes, zooms, words", WARNINGS)
def test_disagreeing_forms_and_no_orientation_warn_once(tmp_path, caplog, sform, qform, codes, zooms, words):
    data = np.zeros((40, 40, 40), np.uint8)   # far corners 40 voxels out: a small turn moves them
    path = save(tmp_path / "v.nii", data, sform, qform, codes, zooms)
    with caplog.at_level(logging.INFO, logger="zendral"):
        volume = read(path)
    warnings = [r.getMessage() for r in caplog.records if r.name == "zendral" and r.levelno >= logging.WARNING]
    if words is None:
        assert warnings == []
        return
    assert len(warnings) == 1 and words in warnings[0] and str(path) in warnings[0] and "\n" not in warnings[0]
    if codes == (0, 0):   # method 1: pixdim scaling, voxel (0, 0, 0) at the origin, RAS axes into LPS
        np.testing.assert_allclose(volume.affine(), lps(np.diag([0.5, 2.0, 3.0, 1.0])))


@pytest.mark.parametrize("name", ["v.nii", "v.nii.gz", "v.hdr"])
def test_a_4d_file_opens_its_first_volume_or_the_one_asked(tmp_path, caplog, name):
    import pyzendral

    series = np.arange(5 * 6 * 4 * 3, dtype=np.int16).reshape(5, 6, 4, 3)
    kind = "Nifti1Pair" if name.endswith(".hdr") else "Nifti1Image"
    path = save(tmp_path / name, series, RAS, None, (1, 0), kind=kind)
    with caplog.at_level(logging.INFO, logger="zendral"):
        first = read(path)
    lines = [r.getMessage() for r in caplog.records if r.name == "zendral"]
    assert lines == [f"{path} is 4-D with 3 volumes; showing the first (frame_group / --frame-group N for another)"]
    assert [r.levelno for r in caplog.records if r.name == "zendral"] == [logging.INFO]
    np.testing.assert_array_equal(first.array, series[..., 0].transpose(2, 1, 0))
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="zendral"):
        last = read(path, frame_group=2)
    assert [r for r in caplog.records if r.name == "zendral"] == []
    np.testing.assert_array_equal(last.array, series[..., 2].transpose(2, 1, 0))
    np.testing.assert_allclose(last.affine(), lps(RAS), atol=1e-5)
    with pytest.raises(pyzendral.VolumeInputError) as error:
        read(path, frame_group=3)
    assert str(error.value) == f"{path} holds 3 volumes: frame_group 3 is beyond them (0 to 2)"


def test_a_3d_file_has_only_frame_group_0(tmp_path, voxels):
    import pyzendral

    path = save(tmp_path / "v.nii", voxels, RAS, None, (1, 0))
    with pytest.raises(pyzendral.VolumeInputError) as error:
        read(path, frame_group=1)
    assert str(error.value) == f"{path} holds 1 volume: frame_group 1 is beyond it (0 only)"


def cut(path, keep):
    path.write_bytes(path.read_bytes()[:keep])


# name -> (what is done to a NIfTI-1 pair v.hdr / v.img, the file given, words of the one line)
PAIR_REFUSALS = {
    "no .img": (lambda h: h.with_suffix(".img").unlink(), "v.hdr", "its voxels belong in v.img beside it, which is "
                                                                   "missing"),
    ".img cut short": (lambda h: cut(h.with_suffix(".img"), 100), "v.hdr",
                       "is cut short: its header needs 240 bytes in v.img, the file holds 100"),
    ".img a folder": (lambda h: (h.with_suffix(".img").unlink(), h.with_suffix(".img").mkdir()), "v.hdr",
                      "which is not a regular file"),
    "pair header named .nii": (lambda h: shutil.copy(h, h.with_suffix(".nii")), "v.nii",
                               "its voxels are in a separate .img file (magic ni1 or ni2), but its name does not "
                               "end in .hdr"),
    "no .hdr beside the .img": (lambda h: h.unlink(), "v.img", "no NIfTI header v.hdr lies beside it"),
}


@pytest.mark.parametrize("name", sorted(PAIR_REFUSALS))
def test_a_broken_pair_is_refused_in_one_line(tmp_path, voxels, name):
    import pyzendral

    damage, given, words = PAIR_REFUSALS[name]
    header = save(tmp_path / "v.hdr", voxels, RAS, None, (1, 0), kind="Nifti1Pair")
    damage(header)
    path = tmp_path / given
    with pytest.raises(pyzendral.VolumeInputError) as error:
        read(path)
    message = str(error.value)
    assert str(path) in message and words in message and "\n" not in message, message


def test_a_vector_per_voxel_is_still_refused(tmp_path):
    import nibabel as nib
    import pyzendral

    image = nib.Nifti1Image(np.zeros((4, 5, 6, 1, 3), np.float32), RAS)
    image.header.set_intent("vector")
    path = tmp_path / "v.nii"
    nib.save(image, str(path))
    with pytest.raises(pyzendral.VolumeInputError) as error:
        read(path)
    assert str(error.value) == f"{path} holds 3 values per voxel; a volume needs one"


def nibabel_test_files():
    import nibabel as nib
    from nibabel.testing import data_path

    found = []
    for path in sorted(pathlib.Path(data_path).iterdir()):
        if not path.name.endswith((".nii", ".nii.gz", ".hdr")):
            continue
        try:
            image = nib.load(str(path))
        except Exception:
            continue
        if isinstance(image, nib.Nifti1Pair) and len(image.shape) == 3:   # NIfTI-1 and -2, files and pairs
            found.append(path)
    return found


@pytest.mark.parametrize("source", nibabel_test_files(), ids=lambda p: p.name)
def test_nibabels_own_files_land_where_nibabel_puts_them(tmp_path, source):
    import nibabel as nib

    image = nib.load(str(source))
    path = source
    if source.suffix == ".hdr" and not source.with_suffix(".img").exists():   # a header alone: give it voxels
        path = tmp_path / source.name
        shutil.copy(source, path)
        values = np.arange(np.prod(image.shape)).astype(image.get_data_dtype()).reshape(image.shape, order="F")
        path.with_suffix(".img").write_bytes(bytes(image.dataobj.offset) + values.tobytes(order="F"))
        expected = values
    else:
        expected = np.asanyarray(image.dataobj)
    volume = read(path)
    rebuilt = np.eye(4)
    rebuilt[:3, :3] = np.asarray(volume.direction) * np.asarray(volume.spacing)
    rebuilt[:3, 3] = volume.origin
    np.testing.assert_allclose(rebuilt, lps(image.affine), atol=1e-5)
    np.testing.assert_allclose(volume.array.transpose(2, 1, 0), expected, rtol=1e-6)
