"""The phantom CT series, read back with pydicom (and with the renderer's loader when its tool is built)."""

import os
import pathlib
import subprocess

import numpy as np
import pytest

pydicom = pytest.importorskip("pydicom", reason="pydicom is not installed")

from pyzendral.phantom import default_slice_thickness, write_phantom  # noqa: E402

SIZE, SLICES = 128, 48
REPO = pathlib.Path(__file__).resolve().parents[2]
DUMP_TOOL = pathlib.Path(os.environ.get("ZENDRAL_DICOM_DUMP",
                                        REPO / "build" / "python" / "tests" / "cpp" / "dicom_dump"))


@pytest.fixture(scope="module")
def series(tmp_path_factory):
    folder = tmp_path_factory.mktemp("phantom")
    files = write_phantom(folder, size=SIZE, slices=SLICES)
    datasets = [pydicom.dcmread(str(f)) for f in sorted(folder.iterdir())]
    volume = np.stack([d.pixel_array * float(d.RescaleSlope) + float(d.RescaleIntercept) for d in datasets])
    return folder, files, datasets, volume


def test_files_form_one_ct_series_in_name_order(series):
    folder, files, datasets, volume = series
    names = sorted(os.listdir(folder))
    assert names == [f.name for f in files] and len(names) == SLICES
    assert all(name.endswith(".dcm") for name in names)

    locations = [float(d.SliceLocation) for d in datasets]
    assert all(b > a for a, b in zip(locations, locations[1:]))   # name order is slice order
    thickness = float(datasets[0].SliceThickness)
    assert thickness == pytest.approx(default_slice_thickness(SIZE, SLICES))
    np.testing.assert_allclose(np.diff(locations), thickness, atol=1e-3)

    for d in datasets:
        assert d.file_meta.MediaStorageSOPClassUID == pydicom.uid.CTImageStorage == d.SOPClassUID
        assert d.file_meta.MediaStorageSOPInstanceUID == d.SOPInstanceUID
        assert d.file_meta.TransferSyntaxUID in (pydicom.uid.ImplicitVRLittleEndian,
                                                 pydicom.uid.ExplicitVRLittleEndian)
        assert (d.Modality, d.Rows, d.Columns) == ("CT", SIZE, SIZE)
        assert [float(x) for x in d.PixelSpacing] == [0.7, 0.7]
        assert (d.BitsAllocated, d.PixelRepresentation, d.SamplesPerPixel) == (16, 1, 1)
        assert (float(d.RescaleIntercept), float(d.RescaleSlope)) == (-1024.0, 1.0)
        assert [float(x) for x in d.ImageOrientationPatient] == [1, 0, 0, 0, 1, 0]
        assert float(d.ImagePositionPatient[2]) == float(d.SliceLocation)
        assert float(d.SliceThickness) == thickness
        for uid in (d.SOPInstanceUID, d.StudyInstanceUID, d.SeriesInstanceUID, d.FrameOfReferenceUID):
            assert uid.is_valid
    assert len({d.SeriesInstanceUID for d in datasets}) == 1
    assert len({d.StudyInstanceUID for d in datasets}) == 1
    assert len({d.SOPInstanceUID for d in datasets}) == SLICES
    assert volume.shape == (SLICES, SIZE, SIZE)


def _index(u, v, w):
    """Voxel (slice, row, column) at u, v in [-1, 1] across the field of view, w in [0, 1] along the series."""
    half = SIZE / 2.0
    return (int(round(w * (SLICES - 1))), int(round(v * half + (SIZE - 1) / 2.0)),
            int(round(u * half + (SIZE - 1) / 2.0)))


def _w(z):
    """Fraction along the series of height z in half field-of-view units (the series spans 15/7 of them)."""
    return z / (15.0 / 7.0) + 0.5


# u > 0 is the patient's left, v > 0 posterior; HU with a margin for the image noise.
LANDMARKS = [
    ("padding outside the reconstruction circle", (-0.99, -0.99, 0.5), -2000, 0),
    ("air in front of the body", (0.0, -0.8, 0.5), -1000, 40),
    ("subcutaneous fat", (0.0, -0.56, _w(-0.6)), -100, 40),
    ("abdominal wall muscle", (0.0, -0.495, _w(-0.6)), 50, 40),
    ("left lung", (0.40, 0.0, _w(0.75)), -850, 40),
    ("right lung", (-0.40, 0.0, _w(0.75)), -850, 40),
    ("liver, patient's right", (-0.35, -0.05, _w(-0.35)), 60, 40),
    ("visceral fat at the liver's mirror point", (0.35, -0.05, _w(-0.35)), -80, 40),
    ("spleen", (0.45, 0.22, _w(-0.15)), 45, 40),
    ("left kidney", (0.32, 0.28, _w(-0.55)), 150, 40),
    ("abdominal aorta", (0.05, 0.10, _w(-0.6)), 300, 40),
    ("heart chamber", (0.22, -0.12, _w(0.45)), 300, 40),
    ("myocardium", (0.10, -0.325, _w(0.45)), 50, 40),
]


@pytest.mark.parametrize("name, point, hu, margin", LANDMARKS, ids=[lm[0] for lm in LANDMARKS])
def test_organ_values(series, name, point, hu, margin):
    volume = series[3]
    assert volume[_index(*point)] == pytest.approx(hu, abs=margin)


def test_anatomy_and_range(series):
    _, _, datasets, volume = series
    # The series spans the renderer's default data clamp, so the presets' HU positions map exactly.
    assert (volume.min(), volume.max()) == (-2000.0, 3000.0)

    # Patient coordinates: the liver lies on the patient's right (x < 0), the aorta in front of the spine (smaller y).
    first = datasets[0]
    x0, y0 = float(first.ImagePositionPatient[0]), float(first.ImagePositionPatient[1])
    spacing = float(first.PixelSpacing[0])
    _, _, liver_col = _index(-0.35, -0.05, 0.0)
    _, aorta_row, _ = _index(0.05, 0.10, 0.0)
    _, spine_row, _ = _index(0.0, 0.30, 0.0)
    assert x0 + liver_col * spacing < 0
    assert y0 + aorta_row * spacing < y0 + spine_row * spacing

    # Spine: vertebral bodies (~700 HU) separated by discs (~80 HU); the spinal canal runs through all slices.
    _, row, col = _index(0.0, 0.30, 0.0)
    column = volume[:, row, col]
    vertebra = np.abs(column - 700) <= 40
    disc = np.abs(column - 80) <= 40
    assert np.all(vertebra | disc) and vertebra.sum() > disc.sum() > 0
    _, row, col = _index(0.0, 0.455, 0.0)
    np.testing.assert_allclose(volume[:, row, col], 10, atol=40)

    # Ribs: bone in the lateral chest wall of a thorax slice, none in the lower abdomen's.
    u = (np.arange(SIZE) - (SIZE - 1) / 2.0) / (SIZE / 2.0)
    lateral = np.abs(u)[None, :].repeat(SIZE, axis=0) > 0.45
    assert np.count_nonzero((volume[_index(0, 0, _w(0.6))[0]] > 600) & lateral) > 0
    assert np.count_nonzero((volume[_index(0, 0, _w(-1.0))[0]] > 600) & lateral) == 0


def test_deterministic_and_refuses_to_mix_series(tmp_path):
    a = write_phantom(tmp_path / "a", size=32, slices=6)
    b = write_phantom(tmp_path / "b", size=32, slices=6)
    for fa, fb in zip(a, b):
        da, db = pydicom.dcmread(str(fa)), pydicom.dcmread(str(fb))
        assert da.PixelData == db.PixelData
        assert da.SOPInstanceUID != db.SOPInstanceUID

    # The renderer reads every .dcm file of a folder as one series: a second series must not join the first.
    with pytest.raises(FileExistsError):
        write_phantom(tmp_path / "a", size=32, slices=4)
    write_phantom(tmp_path / "a", size=32, slices=4, overwrite=True)
    assert sorted(p.name for p in (tmp_path / "a").iterdir()) == [f"slice_{k:04d}.dcm" for k in range(4)]


@pytest.mark.parametrize("options", [{"size": 16}, {"slices": 1}, {"pixel_spacing": 0}, {"slice_thickness": -1}])
def test_rejects_bad_parameters(tmp_path, options):
    with pytest.raises(ValueError):
        write_phantom(tmp_path, **{"size": 32, "slices": 4, **options})
    assert not any(tmp_path.iterdir())


def test_default_geometry():
    assert default_slice_thickness(256, 96) == 2.0   # 256 x 256 x 96 at 0.7 mm: 2 mm slices
    assert default_slice_thickness(128, 48) == 2.0


def test_renderer_loader_reads_the_series(series, tmp_path):
    if not DUMP_TOOL.is_file():
        pytest.skip(f"{DUMP_TOOL} is not built (cmake --build build/python --target dicom_dump)")
    folder, _, _, volume = series
    out = tmp_path / "volume.raw"
    result = subprocess.run([str(DUMP_TOOL), str(folder), str(out)], capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    assert [line for line in lines if "Error: " in line or "Warning: " in line] == []
    words = lines[-1].split()
    assert [int(w) for w in words[1:4]] == [SIZE, SIZE, SLICES]
    np.testing.assert_allclose([float(w) for w in words[5:8]], [0.7, 0.7, default_slice_thickness(SIZE, SLICES)],
                               rtol=1e-6)
    loaded = np.fromfile(out, dtype="<f4").reshape(SLICES, SIZE, SIZE)
    assert np.array_equal(loaded, volume.astype(np.float32))
