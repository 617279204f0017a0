"""The DICOM series loader against pydicom on the real scanner series beside the project.

The loader is reached through the small command-line tool tests/cpp/tools/dicom_dump (the
``dicom_dump`` fixture), which writes the float volume as a raw file.
"""

import numpy as np
import pytest

from conftest import REAL_DATA as DATA


def _series():
    if not DATA.is_dir():
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no real scanner data at {DATA}"))]
    folders = sorted(p for p in DATA.iterdir() if p.is_dir() and any(p.glob("*.dcm")))
    if not folders:
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no DICOM series under {DATA}"))]
    return [pytest.param(p, id=p.name) for p in folders]


def _reference(folder):
    """pydicom's view: slices sorted by Slice Location, stored value × slope + intercept."""
    pydicom = pytest.importorskip("pydicom", reason="pydicom is not installed")
    datasets = [pydicom.dcmread(str(f)) for f in sorted(folder.glob("*.dcm"))]
    datasets.sort(key=lambda d: float(d.SliceLocation))
    slices = []
    for d in datasets:
        try:
            pixels = d.pixel_array
        except (RuntimeError, NotImplementedError) as error:  # no decoder plug-in for this transfer syntax
            pytest.skip(f"pydicom cannot decode {folder.name}: {error}")
        slope = float(d.get("RescaleSlope", 1) or 1)
        intercept = float(d.get("RescaleIntercept", 0) or 0)
        slices.append(pixels.astype(np.float64) * slope + intercept)
    volume = np.stack(slices).astype(np.float32)

    first = datasets[0]
    pixel_spacing = float(first.PixelSpacing[0])
    thickness = float(first.SliceThickness)
    locations = np.array([float(d.SliceLocation) for d in datasets])
    distance = (locations[-1] - locations[0]) / (len(locations) - 1) if len(locations) > 1 else 0.0
    gapped = distance > 0 and abs(distance - thickness) > 0.01 * thickness
    spacing = (pixel_spacing, pixel_spacing, distance if gapped else thickness)
    return volume, (int(first.Columns), int(first.Rows), len(datasets)), spacing, gapped


@pytest.mark.parametrize("folder", _series())
def test_loader_matches_pydicom(folder, dicom_dump):
    expected, resolution, spacing, gapped = _reference(folder)
    volume, loaded_resolution, loaded_spacing, _, _, log = dicom_dump(folder)

    assert loaded_resolution == resolution
    np.testing.assert_allclose(loaded_spacing, np.float32(spacing), rtol=1e-6)
    # Every voxel, bit for bit: a compressed series decodes to the same values.
    assert volume.shape == expected.shape
    mismatched = np.count_nonzero(volume != expected)
    assert mismatched == 0, f"{mismatched} voxels differ, largest difference {np.abs(volume - expected).max()}"

    errors = [line for line in log if "Error: " in line]
    warnings = [line for line in log if "Warning: " in line]
    assert errors == []
    if gapped:
        assert len(warnings) == 1 and "the position distance is used as the z spacing" in warnings[0]
    else:
        assert warnings == []
