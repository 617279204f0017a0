"""DICOM folders as they come: nested folders, any file names, a DICOMDIR, several series, a
localizer among the slices, files that are no DICOM; the series listed, chosen and rendered."""

import os
import pathlib
import shutil
import subprocess
import sys

import numpy as np
import pytest

import pyzendral as zd
from pyzendral import errors
from pyzendral.dicom_series import choose_series, find_series

from conftest import zendral
from synthetic_series import markers, ramp, write_series

pydicom = pytest.importorskip("pydicom")


def _relabel(folder, description, number, **more):
    for instance, path in enumerate(sorted(pathlib.Path(folder).iterdir()), 1):
        ds = pydicom.dcmread(path)
        ds.SeriesDescription = description
        ds.SeriesDate = ds.StudyDate = "20240102"
        ds.StudyTime, ds.StudyID, ds.PatientID, ds.PatientName = "101500", "1", "P1", "Doe^Jane"
        ds.SeriesNumber, ds.InstanceNumber = number, instance
        for key, value in more.items():
            setattr(ds, key, value)
        ds.save_as(path, enforce_file_format=True)


def _unnamed(folder, target, stem):
    """The series' files moved into target as IM0001, IM0002 ... (no extension), in reverse order."""
    target.mkdir(parents=True, exist_ok=True)
    files = sorted(pathlib.Path(folder).iterdir(), reverse=True)
    for number, path in enumerate(files, 1):
        shutil.move(path, target / f"{stem}{number:04d}")
    shutil.rmtree(folder)


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    """ct/a/b: a CT of 12 axial slices (files without extension) with a coronal localizer of its
    own series UID; mr: an MR of 6 sagittal slices; notes.txt: no DICOM."""
    root = tmp_path_factory.mktemp("dicom-tree") / "export"
    write_series(root / "ct-src", field=markers, size=24, slices=12, gap=5.0)
    _relabel(root / "ct-src", "Abdomen 5mm", 2, BodyPartExamined="ABDOMEN")
    ct_uid = pydicom.dcmread(next((root / "ct-src").iterdir())).SeriesInstanceUID
    write_series(root / "loc-src", field=markers, orientation="coronal", size=24, slices=1)
    _relabel(root / "loc-src", "Abdomen 5mm", 2, SeriesInstanceUID=ct_uid, InstanceNumber=13, ImageType=["ORIGINAL", "PRIMARY", "LOCALIZER"])
    write_series(root / "mr-src", field=ramp, orientation="sagittal", size=16, slices=6, modality="MR")
    _relabel(root / "mr-src", "T1 sag", 3)
    _unnamed(root / "ct-src", root / "ct" / "a" / "b", "IM")
    _unnamed(root / "loc-src", root / "ct" / "a" / "b", "LOC")
    _unnamed(root / "mr-src", root / "mr", "MR")
    (root / "notes.txt").write_text("exported by a PACS\n")
    return root


def _rows(found):
    return [(s.modality, s.description, s.slices, s.matrix, s.notes) for s in found]


def test_a_tree_lists_its_series_and_chooses_the_largest(tree):
    found = find_series(tree)
    assert sorted(_rows(found)) == [
        ("CT", "Abdomen 5mm", 1, (24, 24), ["localizer", "single slice"]),
        ("CT", "Abdomen 5mm", 12, (24, 24), []),
        ("MR", "T1 sag", 6, (16, 16), []),
    ]
    assert [(s.index, s.slices) for s in found] == [(1, 12), (2, 1), (3, 6)]   # by date, series number, size
    assert found.skipped_line() == "1 file skipped: 1 not DICOM"
    table = str(found).splitlines()
    assert table[0].split() == ["#", "modality", "description", "date", "body", "part", "slices", "matrix",
                                "spacing", "(mm)", "note"]
    assert len(table) == 5 and "localizer" in str(found) and "4 x 4 x 5" in str(found)
    # The CT's slices come sorted along the normal whatever the file names say.
    ct = next(s for s in found if s.slices == 12)
    depths = [float(pydicom.dcmread(f).ImagePositionPatient[2]) for f in ct.files]
    assert depths == sorted(depths)
    assert choose_series(found) is ct


def test_series_are_chosen_by_index_uid_or_description(tree):
    found = find_series(tree)
    mr = next(s for s in found if s.modality == "MR")
    for asked in (mr.index, str(mr.index), mr.uid, "t1 SAG"):
        assert choose_series(found, asked) is mr
    for asked, words in ((9, "no series 9"), ("abdomen", "2 series"), ("knee", "matches 'knee'")):
        with pytest.raises(errors.InputError, match=words):
            choose_series(found, asked)


def test_a_dicomdir_finds_the_same_series(tree, tmp_path):
    from pydicom.fileset import FileSet

    fileset = FileSet()
    for path in sorted(tree.rglob("*")):
        if path.is_file() and path.suffix != ".txt":
            fileset.add(pydicom.dcmread(path))
    fileset.write(tmp_path / "cd")
    assert (tmp_path / "cd" / "DICOMDIR").is_file()
    assert sorted(_rows(find_series(tmp_path / "cd"))) == sorted(_rows(find_series(tree)))
    assert find_series(tmp_path / "cd").skipped_line() is None   # the DICOMDIR itself is no skipped file


def test_the_command_lists_chooses_and_renders(tree, tmp_path):
    code, out, err = zendral(tmp_path, "series", str(tree))
    assert code == 0 and err == "", err
    assert "Abdomen 5mm" in out and "T1 sag" in out and out.endswith("1 file skipped: 1 not DICOM\n")
    images = {}
    for asked in ([], ["--series", "T1"], ["--series", "1"]):
        code, out, err = zendral(tmp_path, "render", str(tree), *asked, "--res", "128", "128", "--spp", "1",
                                 "--seed", "1", "-o", "x.png", "--verbose")
        assert code == 0, err
        images[tuple(asked)] = (tmp_path / out.splitlines()[-1].split()[-1]).read_bytes()
        if not asked:   # the default choice says which series it took, once
            assert err.count("zendral: info: " + str(tree) + ": series ") == 1
    assert images[()] == images[("--series", "1")] != images[("--series", "T1")]
    code, out, err = zendral(tmp_path, "render", str(tree), "--series", "knee")
    assert code == 2 and err.startswith("zendral: error: no series in ") and err.count("\n") == 1


def test_no_dicom_and_a_single_slice_file_say_so(tmp_path, tree):
    (tmp_path / "empty").mkdir()
    (tmp_path / "empty" / "a.txt").write_text("x")
    with pytest.raises(errors.InputError, match="no DICOM series in .*1 file skipped: 1 not DICOM"):
        zd.open(tmp_path / "empty")
    one = next((tree / "mr").iterdir())
    with pytest.raises(errors.InputError, match="is a single DICOM file: give the folder of its series"):
        zd.open(one)


# dcm2niix from PyPI installs its program beside the interpreter.
DCM2NIIX = shutil.which("dcm2niix", path=os.pathsep.join([os.path.dirname(sys.executable), os.environ.get("PATH", "")]))


@pytest.mark.skipif(DCM2NIIX is None, reason="dcm2niix is not installed (pip install dcm2niix)")
def test_every_voxel_equals_dcm2niix_at_the_same_position(tree, tmp_path):
    # dcm2niix converts the same tree; for each volume both found, every voxel of ours (the files in
    # our order, rescaled, placed by the renderer's affine) equals dcm2niix's at that LPS position.
    nib = pytest.importorskip("nibabel")
    out = tmp_path / "nii"
    out.mkdir()
    subprocess.run([DCM2NIIX, "-z", "n", "-b", "n", "-f", "%s_%d_%j", "-o", str(out), str(tree)], check=True,
                   capture_output=True)
    converted = sorted(out.glob("*.nii"))
    found = [s for s in find_series(tree) if s.volumetric]
    assert len(converted) >= len(found)
    for series in found:
        slices = [pydicom.dcmread(f) for f in series.files]
        ours = np.stack([ds.pixel_array * float(ds.RescaleSlope) + float(ds.RescaleIntercept) for ds in slices])
        with zd.Scene(zd.open(tree, series=series.uid), size=(128, 128)) as scene:
            affine = np.asarray(scene.info()["affine"], float)
        k, j, i = np.meshgrid(*(np.arange(n) for n in ours.shape), indexing="ij")
        lps = affine @ np.stack([i.ravel(), j.ravel(), k.ravel(), np.ones(i.size)])
        matches = []
        for path in converted:
            image = nib.load(path)
            if image.shape[:3] != tuple(reversed(ours.shape)) and sorted(image.shape[:3]) != sorted(ours.shape):
                continue
            ras = np.diag([-1.0, -1.0, 1.0, 1.0]) @ lps
            index = np.rint(np.linalg.inv(image.affine) @ ras)[:3].astype(int)
            if (index < 0).any() or (index.T >= image.shape[:3]).any():
                continue
            theirs = np.asarray(image.dataobj, float)[index[0], index[1], index[2]]
            matches.append(np.array_equal(theirs, ours.ravel()))
        assert any(matches), f"no dcm2niix volume equals series {series.index} ({series.description})"


@pytest.mark.parametrize("encoding", ["explicit", "implicit", "undefined-length sequence", "big endian"])
def test_the_quick_header_walk_reads_what_pydicom_reads(tmp_path, encoding):
    # Discovery's own walk of the elements against pydicom's reading of the same file; where the
    # walk does not read an encoding it says so (None) and pydicom reads it.
    from pydicom.dataset import Dataset
    from pydicom.sequence import Sequence

    from pyzendral.dicom_header import read_elements
    from pyzendral.dicom_series import _read_header

    write_series(tmp_path / "s", size=8, slices=2, big_endian=encoding == "big endian")
    path = next((tmp_path / "s").iterdir())
    ds = pydicom.dcmread(path)
    ds.SeriesDescription, ds.ImageType = "Quick\\walk", ["ORIGINAL", "PRIMARY", "AXIAL"]
    if encoding == "undefined-length sequence":
        item = Dataset()
        item.ReferencedSOPInstanceUID = "1.2.3"
        ds.ReferencedImageSequence = Sequence([item, Dataset()])
        ds["ReferencedImageSequence"].is_undefined_length = True
        for each in ds.ReferencedImageSequence:
            each.is_undefined_length_sequence_item = True
    if encoding == "implicit":
        ds.file_meta.TransferSyntaxUID = pydicom.uid.ImplicitVRLittleEndian
    ds.save_as(path, enforce_file_format=True, implicit_vr=encoding == "implicit",
               little_endian=encoding != "big endian")
    wanted = {0x00080008: "ImageType", 0x0008103E: "SeriesDescription", 0x00200032: "ImagePositionPatient",
              0x00280010: "Rows", 0x00280030: "PixelSpacing"}
    values = read_elements(path, wanted, frozenset({0x00280010}))
    if encoding == "big endian":
        assert values is None
    else:
        assert values["ImageType"] == ["ORIGINAL", "PRIMARY", "AXIAL"] and values["Rows"] == 8
        assert values["SeriesDescription"] == "Quick\\walk".split("\\")
        assert [float(v) for v in values["ImagePositionPatient"]] == [float(v) for v in ds.ImagePositionPatient]
        assert [float(v) for v in values["PixelSpacing"]] == [float(v) for v in ds.PixelSpacing]
    header = _read_header(path)   # whichever reader read it
    assert (header.rows, header.columns, header.image_type) == (8, 8, ("ORIGINAL", "PRIMARY", "AXIAL"))
    assert header.position == tuple(float(v) for v in ds.ImagePositionPatient)
