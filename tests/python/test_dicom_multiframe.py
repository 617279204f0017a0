"""Enhanced multi-frame CT and RT Dose files as volumes: the voxels and placement of the classic
series holding the same slices, per-frame rescale, 4-D files split into volumes, dose grids placed
by their offsets, and one line naming the file for every damaged one."""

import logging

import numpy as np
import pytest

pydicom = pytest.importorskip("pydicom")
from pydicom.dataset import Dataset, FileMetaDataset  # noqa: E402
from pydicom.sequence import Sequence  # noqa: E402
from pydicom.uid import CTImageStorage, ExplicitVRLittleEndian, generate_uid  # noqa: E402

from pyzendral.dicom_multiframe import frame_groups, multiframe_kind, read_multiframe  # noqa: E402
from pyzendral.volume_files import VolumeInputError  # noqa: E402
from synthetic_series import ORIENTATIONS  # noqa: E402

ENHANCED_CT = "1.2.840.10008.5.1.4.1.1.2.1"
PIXEL_SPACING = (1.5, 2.0)   # between rows, between columns
GAP = 3.0
TEMPORAL_POSITION_INDEX, IN_STACK_POSITION = 0x00209128, 0x00209057


def known_voxels(seed=1, shape=(6, 10, 12)):
    """A float volume [z, y, x] of halves, so that every rescale used here holds it exactly."""
    return np.random.default_rng(seed).integers(-2000, 4000, shape).astype(np.float32) / 2


def geometry(depth):
    """(row direction, column direction, the Image Position of each slice) of the oblique stack."""
    row, column = (np.asarray(v, float) for v in ORIENTATIONS["oblique"])
    normal = np.cross(row, column)
    corner = np.array([-20.0, 35.0, -12.0])
    return row, column, [corner + k * GAP * normal for k in range(depth)]


def numbers(values):
    return [f"{v:.6f}" for v in values]


def image_dataset(sop_class, rows, columns):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = sop_class, generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID = sop_class, meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.Modality, ds.PatientPosition = "CT", "HFS"
    ds.Rows, ds.Columns = rows, columns
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 1
    return ds


def stored(values, slope, intercept):
    pixels = (np.asarray(values, np.float64) - intercept) / slope
    assert np.array_equal(pixels, np.rint(pixels)) and np.abs(pixels).max() < 32768   # the rescale is exact
    return pixels.astype("<i2")


def write_classic(folder, voxels):
    """One file per slice, one rescale for all (the classic series the core reads)."""
    folder.mkdir(parents=True)
    row, column, positions = geometry(len(voxels))
    series, study = generate_uid(), generate_uid()
    for k, (plane, position) in enumerate(zip(voxels, positions)):
        ds = image_dataset(CTImageStorage, *plane.shape)
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study, series
        ds.PixelSpacing, ds.SliceThickness = [f"{v:g}" for v in PIXEL_SPACING], f"{GAP:g}"
        ds.ImagePositionPatient = numbers(position)
        ds.ImageOrientationPatient = numbers((*row, *column))
        ds.RescaleSlope, ds.RescaleIntercept = "0.5", "-1024"
        ds.PixelData = stored(plane, 0.5, -1024).tobytes()
        ds.save_as(folder / f"s{k:03d}.dcm", enforce_file_format=True)


def write_enhanced(path, volumes, seed=7, edit=None):
    """An Enhanced CT file of one or more volumes (phases) of the same stack: per-frame positions and
    rescales (each frame its own), shared orientation and pixel measures, frames in a shuffled order.
    ``edit(ds, frames)`` spoils the dataset before it is written; frames lists (phase, slice) in file
    order."""
    depth, rows, columns = volumes[0].shape
    row, column, positions = geometry(depth)
    frames = [(phase, k) for phase in range(len(volumes)) for k in range(depth)]
    np.random.default_rng(seed).shuffle(frames)
    ds = image_dataset(ENHANCED_CT, rows, columns)
    ds.NumberOfFrames = len(frames)
    shared = Dataset()
    measures = Dataset()
    measures.PixelSpacing, measures.SliceThickness = [f"{v:g}" for v in PIXEL_SPACING], "99"   # not the gap
    orientation = Dataset()
    orientation.ImageOrientationPatient = numbers((*row, *column))
    shared.PixelMeasuresSequence, shared.PlaneOrientationSequence = Sequence([measures]), Sequence([orientation])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    dimensions = []
    for pointer in (TEMPORAL_POSITION_INDEX, IN_STACK_POSITION):
        item = Dataset()
        item.DimensionIndexPointer, item.FunctionalGroupPointer = pointer, 0x00209111
        dimensions.append(item)
    ds.DimensionIndexSequence = Sequence(dimensions)
    per_frame, pixels = [], []
    for n, (phase, k) in enumerate(frames):
        slope, intercept = (0.5, 0.25)[n % 2], -1024.0 - 8 * n
        content, position, rescale = Dataset(), Dataset(), Dataset()
        content.TemporalPositionIndex, content.InStackPositionNumber = phase + 1, k + 1
        content.DimensionIndexValues = [phase + 1, k + 1]
        position.ImagePositionPatient = numbers(positions[k])
        rescale.RescaleSlope, rescale.RescaleIntercept, rescale.RescaleType = f"{slope:g}", f"{intercept:g}", "HU"
        frame = Dataset()
        frame.FrameContentSequence, frame.PlanePositionSequence = Sequence([content]), Sequence([position])
        frame.PixelValueTransformationSequence = Sequence([rescale])
        per_frame.append(frame)
        pixels.append(stored(volumes[phase][k], slope, intercept))
    ds.PerFrameFunctionalGroupsSequence = Sequence(per_frame)
    ds.PixelData = np.stack(pixels).tobytes()
    if edit is not None:
        edit(ds, frames)
    ds.save_as(path, enforce_file_format=True)
    return path


@pytest.fixture(scope="module")
def voxels():
    return known_voxels()


@pytest.fixture(scope="module")
def pair(tmp_path_factory, voxels):
    """(classic series folder, Enhanced CT file) of the same voxels."""
    root = tmp_path_factory.mktemp("pair")
    write_classic(root / "classic", voxels)
    return root / "classic", write_enhanced(root / "enhanced.dcm", [voxels])


def test_enhanced_ct_holds_the_voxels_where_the_classic_series_has_them(pair, voxels):
    import pyzendral.objects as zo

    classic, enhanced = pair
    assert multiframe_kind(enhanced) == "ENHANCED" and multiframe_kind(pydicom.dcmread(enhanced)) == "ENHANCED"
    assert multiframe_kind(next(classic.glob("*.dcm"))) is None
    volume = read_multiframe(enhanced)
    assert volume.array.dtype == np.float32 and volume.modality == "CT"
    np.testing.assert_array_equal(volume.array, voxels)   # every frame rescaled with its own slope and intercept
    np.testing.assert_allclose(volume.spacing, (PIXEL_SPACING[1], PIXEL_SPACING[0], GAP), rtol=1e-6)
    images = []
    for source in (classic, volume):
        with zo.Scene(source, preset="CT-Bone", view="left", size=(128, 128), seed=11) as scene:
            info = scene.info()
            images.append(np.asarray(scene.render(passes=2, progress=False)).copy())
        assert info["resolution"] == (12, 10, 6)
        np.testing.assert_allclose(volume.affine(), np.asarray(info["affine"]), atol=1e-4)
    assert images[0].any() and np.array_equal(images[0], images[1])


def _echoes_only(ds, frames):
    """The phases told apart by nothing but each frame's echo time (no dimensions, no temporal index)."""
    del ds.DimensionIndexSequence
    for frame, (phase, _) in zip(ds.PerFrameFunctionalGroupsSequence, frames):
        content = frame.FrameContentSequence[0]
        del content.DimensionIndexValues, content.TemporalPositionIndex
        echo = Dataset()
        echo.EffectiveEchoTime = 12.5 * (phase + 1)
        frame.MREchoSequence = Sequence([echo])


@pytest.fixture(scope="module")
def phases(tmp_path_factory, voxels):
    second = known_voxels(seed=2)
    return write_enhanced(tmp_path_factory.mktemp("phases") / "4d.dcm", [voxels, second]), [voxels, second]


@pytest.mark.parametrize("edit, one, many", [(None, "phase", "phases"), (_echoes_only, "echo", "echoes")],
                         ids=["dimension indices", "echo times only"])
def test_a_4d_file_opens_its_first_volume_and_says_so_once(phases, tmp_path, caplog, edit, one, many):
    path, truth = phases
    if edit is not None:
        path = write_enhanced(tmp_path / "4d.dcm", truth, edit=edit)
    assert frame_groups(path) == [f"{one} 1 of 2", f"{one} 2 of 2"]
    with caplog.at_level(logging.INFO, logger="zendral"):
        first = read_multiframe(path)
    records = [r for r in caplog.records if r.name == "zendral"]
    assert len(records) == 1 and records[0].levelno == logging.INFO
    assert records[0].getMessage() == f"{path}: 4-D, 2 volumes ({many}); showing volume 1, frame_group=N for another"
    second = read_multiframe(path, frame_group=1)
    np.testing.assert_array_equal(first.array, truth[0])
    np.testing.assert_array_equal(second.array, truth[1])
    np.testing.assert_array_equal(first.affine(), second.affine())
    with pytest.raises(VolumeInputError, match=r"holds 2 volumes: frame_group must be 0 to 1, got 2$"):
        read_multiframe(path, frame_group=2)


@pytest.mark.parametrize("offsets", ["relative", "absolute", "relative, descending"])
def test_rt_dose_grid_at_its_offsets_in_gray(tmp_path, offsets):
    source = pydicom.data.get_testdata_file("rtdose.dcm")
    ds = pydicom.dcmread(source)
    assert multiframe_kind(source) == "RTDOSE"
    relative = np.asarray(ds.GridFrameOffsetVector, float)
    position = np.asarray(ds.ImagePositionPatient, float)
    raw = ds.pixel_array.astype(np.float64)
    expected = raw * float(ds.DoseGridScaling)
    origin = position
    if offsets == "absolute":   # the frames' z, the first at Image Position (Patient)
        ds.GridFrameOffsetVector = [f"{v:g}" for v in relative + position[2]]
    elif offsets == "relative, descending":   # the same grid stored from the top frame down
        ds.GridFrameOffsetVector = [f"{v:g}" for v in -relative]
        ds.ImagePositionPatient = numbers(position + (0, 0, relative[-1]))
        ds.PixelData = ds.pixel_array[::-1].copy().tobytes()
    path = tmp_path / "dose.dcm"
    ds.save_as(path)
    volume = read_multiframe(path)
    assert volume.modality == "RTDOSE" and frame_groups(path) == [f"{len(relative)} frames"]
    np.testing.assert_allclose(volume.origin, origin, atol=1e-4)
    np.testing.assert_allclose(volume.spacing, (*map(float, ds.PixelSpacing[::-1]), relative[1] - relative[0]))
    np.testing.assert_allclose(volume.direction, np.eye(3), atol=1e-9)
    np.testing.assert_allclose(volume.array, expected, rtol=1e-6)
    assert volume.array.dtype == np.float32 and volume.array.max() > 1.0   # Gy, not stored units


def test_monochrome1_and_padding_read_as_larger_is_brighter(tmp_path, voxels):
    def edit(ds, frames):
        ds.PhotometricInterpretation = "MONOCHROME1"
        for frame in ds.PerFrameFunctionalGroupsSequence:
            rescale = frame.PixelValueTransformationSequence[0]
            rescale.RescaleSlope, rescale.RescaleIntercept = "1", "0"
        pixels = np.rint(np.stack([voxels[k] for _, k in frames])).astype("<i2")
        pixels[:, 0, :] = -3000                 # a padded border row in every frame, within the range
        pixels[:, 1, :2] = -2500
        ds.PixelPaddingValue, ds.PixelPaddingRangeLimit = -3000, -2400
        ds.PixelData = pixels.tobytes()

    volume = read_multiframe(write_enhanced(tmp_path / "m1.dcm", [voxels], edit=edit))
    values = np.rint(voxels).astype(np.float32)
    body = np.ones(values.shape, bool)
    body[:, 0, :], body[:, 1, :2] = False, False
    low, high = values[body].min(), values[body].max()
    inverted = low + high - values
    np.testing.assert_array_equal(volume.array[body], inverted[body])
    np.testing.assert_array_equal(volume.array[~body], inverted[body].min())   # padding is the darkest: air


def _drop_position(ds, frames):
    del ds.PerFrameFunctionalGroupsSequence[3].PlanePositionSequence


def _move_frame(ds, frames):
    n = next(n for n, (_, k) in enumerate(frames) if k == 2)
    position = ds.PerFrameFunctionalGroupsSequence[n].PlanePositionSequence[0]
    row, column, _ = geometry(6)
    position.ImagePositionPatient = numbers(np.asarray(position.ImagePositionPatient, float)
                                            + 1.2 * np.cross(row, column))


def _turn_frame(ds, frames):
    orientation = Dataset()
    orientation.ImageOrientationPatient = numbers((1, 0, 0, 0, 1, 0))
    ds.PerFrameFunctionalGroupsSequence[1].PlaneOrientationSequence = Sequence([orientation])


def _cut_pixels(ds, frames):
    ds.PixelData = ds.PixelData[: len(ds.PixelData) - 200]


def _no_decoder(ds, frames):   # MPEG2 video: no pydicom decoder reads it
    from pydicom.encaps import encapsulate

    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.4.100"
    ds.PixelData = encapsulate([b"\x00\x00\x01\xb3" + bytes(60)])


@pytest.mark.parametrize("edit, frame_group, words", [
    (_drop_position, 0, "gives frame 4 no Plane Position (Patient)"),
    (_move_frame, 0, "frames are not evenly spaced"),
    (_turn_frame, 0, "frames have different orientations"),
    (_cut_pixels, 0, "is cut short"),
    (_no_decoder, 0, "MPEG2 Main Profile / Main Level (1.2.840.10008.1.2.4.100), which no installed decoder"),
    (None, 1, "holds 1 volume: frame_group must be 0, got 1"),
    (None, -1, "frame_group must be 0, got -1"),
], ids=["missing position", "unequal spacing", "turned frame", "truncated pixels", "no decoder",
        "group out of range", "negative group"])
def test_damaged_files_are_one_line_naming_the_file(tmp_path, voxels, edit, frame_group, words):
    path = write_enhanced(tmp_path / "damaged.dcm", [voxels], edit=edit)
    with pytest.raises(VolumeInputError) as caught:
        read_multiframe(path, frame_group=frame_group)
    message = str(caught.value)
    assert "\n" not in message and str(path) in message and words in message, message


@pytest.mark.parametrize("content, words", [
    (b"not a DICOM file at all", "is no DICOM file"),
    (None, "is no Enhanced CT, MR or PET image nor an RT Dose (SOP class 1.2.840.10008.5.1.4.1.1.2)"),
])
def test_other_files_are_refused_in_one_line(tmp_path, content, words):
    path = tmp_path / "other.dcm"
    if content is None:
        write_classic(tmp_path / "series", known_voxels(shape=(1, 4, 4)))
        path = next((tmp_path / "series").glob("*.dcm"))
    else:
        path.write_bytes(content)
    assert multiframe_kind(path) is None
    for call in (read_multiframe, frame_groups):
        with pytest.raises(VolumeInputError) as caught:
            call(path)
        assert str(caught.value) == f"{path} {words}"


def test_compressed_frames_decode_in_their_order(phases, tmp_path):
    from pydicom.uid import RLELossless

    path, truth = phases
    ds = pydicom.dcmread(path)
    ds.compress(RLELossless)
    ds.save_as(tmp_path / "rle.dcm")
    for group in (0, 1):
        np.testing.assert_array_equal(read_multiframe(tmp_path / "rle.dcm", frame_group=group).array, truth[group])
