"""What scanners put in classic series that changes the values: a rescale of each slice's own, padding
outside the field of view and MONOCHROME1. Each series loads to the same volume (the same image, the
same intensity range and histogram) as a plain twin that holds the intended values directly."""

import numpy as np
import pytest

import pyzendral.objects as zo
from pyzendral.presets import Node, sltf_block

SIZE, SLICES = 32, 8
AIR, TISSUE, BONE = -1000, 40, 1200   # multiples of 4: exact under every rescale below


def phantom():
    """HU [z, y, x]: air inside a circular field of view, a soft-tissue body and a bone ball; and the
    mask of the voxels outside the field of view."""
    z, y, x = np.mgrid[0:SLICES, 0:SIZE, 0:SIZE].astype(float)
    outside = (x - 15.5) ** 2 + (y - 15.5) ** 2 > 15.0 ** 2
    hu = np.full(outside.shape, AIR)
    hu[((x - 15.5) / 11) ** 2 + ((y - 15.5) / 8) ** 2 + ((z - 3.5) / 4) ** 2 <= 1] = TISSUE
    hu[(x - 19) ** 2 + (y - 14) ** 2 + (z - 4) ** 2 <= 3.5 ** 2] = BONE
    return hu, outside


def write_series(folder, values, rescales=((1, -1024),), photometric="MONOCHROME2", signed=True,
                 padded=None, padding_stored=None, tags=(), syntax="explicit little"):
    """One file per slice of values [z, y, x] (converted values), stored through each slice's rescale
    (cycled); voxels where padded is set hold padding_stored instead. tags: extra (tag, VR, value)."""
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import (CTImageStorage, ExplicitVRBigEndian, ExplicitVRLittleEndian, ImplicitVRLittleEndian,
                             generate_uid)

    folder.mkdir(parents=True)
    uid = {"explicit little": ExplicitVRLittleEndian, "explicit big": ExplicitVRBigEndian,
           "implicit little": ImplicitVRLittleEndian}[syntax]
    big = syntax == "explicit big"
    dtype = np.dtype((">" if big else "<") + ("i2" if signed else "u2"))
    series, study = generate_uid(), generate_uid()
    for k in range(values.shape[0]):
        slope, intercept = rescales[k % len(rescales)]
        stored = (values[k] - intercept) / slope
        assert np.array_equal(stored, np.rint(stored)), "the rescale must be exact for the comparison"
        if padded is not None:
            stored = np.where(padded[k], padding_stored if np.isscalar(padding_stored) else padding_stored[k], stored)
        info = np.iinfo(dtype)
        assert stored.min() >= info.min and stored.max() <= info.max
        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = CTImageStorage, generate_uid()
        meta.TransferSyntaxUID = uid
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.Modality = study, series, "CT"
        ds.Rows = ds.Columns = SIZE
        ds.PixelSpacing, ds.SliceThickness = ["4", "4"], "4"
        ds.ImagePositionPatient = ["-62", "-62", f"{4 * k}"]
        ds.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
        ds.SliceLocation = f"{4 * k}"
        ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, photometric
        ds.BitsAllocated, ds.BitsStored, ds.HighBit = 16, 16, 15
        ds.PixelRepresentation = int(signed)
        ds.RescaleSlope, ds.RescaleIntercept = f"{slope:g}", f"{intercept:g}"
        for tag, vr, value in tags:
            ds.add_new(tag, vr, value)
        ds.PixelData = np.rint(stored).astype(dtype).tobytes()
        ds.save_as(folder / f"s{k:03d}.dcm", enforce_file_format=True, little_endian=not big,
                   implicit_vr=syntax.startswith("implicit"))
    return folder


@pytest.fixture(scope="module")
def transfer_function(tmp_path_factory):
    """Fractions of the volume's range: air (the lowest values) faintly visible, so a ring of padding
    darker than air, or air at another place in the range, shows."""
    nodes = [Node(0.0, 0.03, (0.3, 0.5, 1.0)), Node(0.25, 0.03, (0.3, 0.5, 1.0)), Node(0.4, 0.2, (0.9, 0.4, 0.3)),
             Node(1.0, 0.9, (1.0, 1.0, 1.0))]
    lines = ["Zendral transfer function for the classic-values tests", "DataMapperMode DM_Mode_CLTF"]
    lines += sltf_block(nodes, [n.value for n in nodes], 0.3, 0.4)
    path = tmp_path_factory.mktemp("tf") / "air.txt"
    path.write_text("\n".join(lines) + "\n")
    return path


def look(folder, transfer_function):
    """The rendered bytes and the volume's facts that follow from its values."""
    with zo.Scene(folder, size=(128, 128), seed=1, transfer_function=transfer_function) as scene:
        info = scene.info()
        image = np.asarray(scene.render(passes=2, progress=False))
    return image, tuple(info["intensity_range"]), np.asarray(info["histogram"])


def assert_same(series, twin):
    image, value_range, histogram = series
    twin_image, twin_range, twin_histogram = twin
    assert value_range == twin_range
    np.testing.assert_array_equal(histogram, twin_histogram)
    assert np.array_equal(image, twin_image), f"{np.count_nonzero((image != twin_image).any(-1))} pixels differ"


@pytest.fixture(scope="module")
def plain(tmp_path_factory, transfer_function):
    """The phantom with air outside the field of view too, one rescale, MONOCHROME2."""
    hu, _ = phantom()
    return look(write_series(tmp_path_factory.mktemp("plain") / "s", hu), transfer_function)


SS, US = -2000, 63536   # -2000 as a signed 16-bit value, and the same bits read as unsigned
PADDING_CASES = {
    # case: (stored outside the field of view (per voxel for a range), write_series options)
    "value": (-2000 - 1024, {"tags": [(0x00280120, "SS", -2000 - 1024)]}),
    "value, unsigned pixels": (0, {"signed": False, "tags": [(0x00280120, "US", 0)]}),
    "value written as US in a signed series": (SS, {"rescales": ((1, 0),), "tags": [(0x00280120, "US", US)]}),
    "value, big endian": (SS, {"rescales": ((1, 0),), "syntax": "explicit big", "tags": [(0x00280120, "SS", SS)]}),
    "value, implicit VR": (SS, {"rescales": ((1, 0),), "syntax": "implicit little",
                                "tags": [(0x00280120, "SS", SS)]}),
    "range": ("range", {"rescales": ((1, 0),), "tags": [(0x00280120, "SS", -3024), (0x00280121, "SS", -2000)]}),
    "range written high to low": ("range", {"rescales": ((1, 0),),
                                            "tags": [(0x00280120, "SS", -2000), (0x00280121, "SS", -3024)]}),
    "per-slice rescale": (-4000, {"rescales": ((1, -1024), (2, -2048)), "tags": [(0x00280120, "SS", -4000)]}),
    "tag but no padding voxel": (None, {"tags": [(0x00280120, "SS", -2000 - 1024)]}),
}


@pytest.mark.parametrize("case", list(PADDING_CASES))
def test_padding_outside_the_field_of_view_is_air(tmp_path, transfer_function, plain, case):
    hu, outside = phantom()
    stored, options = PADDING_CASES[case]
    if stored == "range":   # every value of the range, the limits included
        stored = np.resize(np.arange(-3024, -1999), outside.shape)
    padded = outside if stored is not None else None
    folder = write_series(tmp_path / "s", hu, padded=padded, padding_stored=stored, **options)
    assert_same(look(folder, transfer_function), plain)


def test_a_ring_without_the_padding_tag_stays_and_shows(tmp_path, transfer_function, plain):
    # The same stored ring as above without Pixel Padding Value is data: the comparison sees it.
    hu, outside = phantom()
    image, value_range, _ = look(write_series(tmp_path / "s", np.where(outside, -2000, hu)), transfer_function)
    assert value_range[0] == -2000 and value_range != plain[1]
    assert not np.array_equal(image, plain[0])


@pytest.mark.parametrize("rescales", [
    ((1, -1024), (2, -2048), (0.5, -1024), (4, 0), (0.25, -1000.5)),   # every slice its own
    ((1, -1024), (1, -1024), (1, -1024), (2, -1000)),                  # one slice in four differs
], ids=["each slice its own", "some slices differ"])
def test_each_slice_converts_with_its_own_rescale(tmp_path, transfer_function, plain, rescales):
    hu, _ = phantom()
    assert_same(look(write_series(tmp_path / "s", hu, rescales=rescales), transfer_function), plain)


@pytest.mark.parametrize("case", ["plain", "per-slice rescale", "padding"])
def test_monochrome1_loads_as_its_inverted_monochrome2_twin(tmp_path, transfer_function, plain, case):
    hu, outside = phantom()
    # The MONOCHROME1 values: the phantom turned over its range (of the field of view with padding).
    inside = hu[~outside] if case == "padding" else hu
    turned = inside.min() + inside.max() - hu
    options = {"rescales": ((1, -1024), (2, -2048), (4, 0))} if case == "per-slice rescale" else {}
    if case == "padding":
        options.update(padded=outside, padding_stored=4000, tags=[(0x00280120, "SS", 4000)])
    folder = write_series(tmp_path / "s", turned, photometric="MONOCHROME1", **options)
    assert_same(look(folder, transfer_function), plain)
