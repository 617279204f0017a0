"""DICOM SEG and RT Structure Sets as label volumes: a known mask (a ball, a box with a hole, a cube
overlapping the ball) over a small series, written as SEG with highdicom and as an RT Structure Set
of analytic outlines, must come back on the series' grid voxel for voxel (SEG) or within half a
voxel of the outlines (RTSTRUCT)."""

import logging
import pathlib

import numpy as np
import pydicom
import pytest

import synthetic_series
from pyzendral import labels as zlabels
from pyzendral.dicom_segmentation import (RTSTRUCT_CLASS, cielab_to_rgb, is_segmentation_file, rasterise_structures,
                                          read_seg)
from pyzendral.volume_files import Volume, VolumeInputError

hd = pytest.importorskip("highdicom")

SIZE, SLICES, GAP = 40, 24, 2.5
ROW_SPACING, COLUMN_SPACING = 2.0, 1.6   # between rows (along v), between columns (along u)
PIXEL = min(ROW_SPACING, COLUMN_SPACING)
# In the grid's own frame: mm along its rows (u), its columns (v) and its normal (w), from its centre.
BALL = ((-16.3, -8.7, 2.1), 11.2)
BOX = ((4.3, 30.1), (-20.6, 14.9), (-18.2, 12.4))
HOLE = ((17.2, -2.9), 6.3)   # a cylinder along w through the box
CUBE = ((-20.3, -12.1), (-12.4, -4.9), (-2.2, 6.3))   # overlaps the ball: the later segment wins
SEGMENTS = {1: ("Ball", (230, 60, 40)), 2: ("Box", (40, 200, 90)), 3: ("Cube", (50, 90, 230))}


class Series:
    def __init__(self, folder, orientation):
        synthetic_series.write_series(folder, orientation=orientation, size=SIZE, slices=SLICES, gap=GAP,
                                      pixel_spacing=(ROW_SPACING, COLUMN_SPACING))
        row, col = (np.asarray(v, float) for v in synthetic_series.ORIENTATIONS[orientation])
        normal = np.cross(row, col)
        datasets = [pydicom.dcmread(p) for p in folder.glob("*.dcm")]
        datasets.sort(key=lambda ds: np.asarray(ds.ImagePositionPatient, float) @ normal)
        for ds in datasets:   # what highdicom copies into a SEG
            ds.PatientID, ds.PatientName, ds.PatientBirthDate, ds.PatientSex = "ZS1", "Phantom^Ball", "", "O"
            ds.StudyDate, ds.StudyTime, ds.StudyID, ds.AccessionNumber = "20240101", "120000", "1", ""
            ds.ReferringPhysicianName, ds.SeriesNumber, ds.InstanceNumber = "", 1, 1
            ds.FrameOfReferenceUID = "1.2.826.0.1.3680043.8.498.1"
        self.datasets = datasets
        positions = np.array([np.asarray(ds.ImagePositionPatient, float) for ds in datasets])
        spacing = (COLUMN_SPACING, ROW_SPACING, (positions[1] - positions[0]) @ normal)
        direction = np.column_stack([row, col, normal])
        self.grid = Volume(np.zeros((SLICES, SIZE, SIZE), np.int16), spacing, tuple(positions[0]), direction, "CT")
        # Each voxel's (u, v, w) about the grid's centre.
        k, j, i = np.mgrid[0:SLICES, 0:SIZE, 0:SIZE].astype(float)
        self.u, self.v = (i - (SIZE - 1) / 2) * COLUMN_SPACING, (j - (SIZE - 1) / 2) * ROW_SPACING
        self.w = (k - (SLICES - 1) / 2) * spacing[2]
        self.centre = positions[0] + direction @ (np.array([SIZE - 1, SIZE - 1, SLICES - 1]) / 2 * spacing)
        self.row, self.col, self.normal = row, col, normal

    def masks(self):
        (bu, bv, bw), radius = BALL
        ball = (self.u - bu) ** 2 + (self.v - bv) ** 2 + (self.w - bw) ** 2 <= radius ** 2
        (hu, hv), hole_radius = HOLE
        box = self.inside(BOX) & ((self.u - hu) ** 2 + (self.v - hv) ** 2 > hole_radius ** 2)
        return {1: ball, 2: box, 3: self.inside(CUBE)}

    def inside(self, box):
        (u0, u1), (v0, v1), (w0, w1) = box
        return (u0 <= self.u) & (self.u <= u1) & (v0 <= self.v) & (self.v <= v1) & (w0 <= self.w) & (self.w <= w1)

    def expected(self):
        labels = np.zeros((SLICES, SIZE, SIZE), np.uint8)
        for number, mask in self.masks().items():
            labels[mask] = number
        return labels

    def patient(self, u, v, w):
        return self.centre + np.outer(u, self.row) + np.outer(v, self.col) + np.outer(w, self.normal)


@pytest.fixture(params=["axial", "oblique"])
def series(request, tmp_path):
    return Series(tmp_path / "series", request.param)


def write_seg(path, series, kind="BINARY", masks=None, **options):
    from pydicom.sr.codedict import codes

    masks = masks or series.masks()
    numbers = sorted(masks)
    descriptions = [hd.seg.SegmentDescription(
        number, SEGMENTS[number][0], codes.SCT.Tissue, codes.SCT.Tissue, "MANUAL",
        display_color=hd.color.CIELabColor.from_rgb(*SEGMENTS[number][1])) for number in numbers]
    stack = np.stack([masks[n] for n in numbers], axis=-1)
    if kind == "FRACTIONAL":
        # Inside at 0.55 and more, a rim around it below half: only the inside may count.
        rng = np.random.default_rng(3)
        rim = np.zeros_like(stack)
        rim[:, 1:-1, 1:-1] = stack[:, :-2, 1:-1] | stack[:, 2:, 1:-1] | stack[:, 1:-1, :-2] | stack[:, 1:-1, 2:]
        level = rng.uniform(0, 1, stack.shape)
        stack = np.where(stack, 0.55 + 0.45 * level, np.where(rim, 0.45 * level, 0.0))
    elif kind == "LABELMAP":
        stack = np.zeros(stack.shape[:3], np.uint8)
        for number in numbers:
            stack[masks[number]] = number
    seg = hd.seg.Segmentation(series.datasets, stack, kind, descriptions, hd.UID(), 2, hd.UID(), 1, "Zendral",
                              "tests", "1", "1", **options)
    seg.save_as(path)
    return path


def circle(centre, radius, count=180):
    t = np.linspace(0, 2 * np.pi, count, endpoint=False)
    return centre[0] + radius * np.cos(t), centre[1] + radius * np.sin(t)


def write_rtstruct(path, series, rois):
    """rois: [(number, name, colour, [(geometric type, points [n, 3] LPS)])]."""
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.sequence import Sequence
    from pydicom.uid import ExplicitVRLittleEndian, generate_uid

    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = RTSTRUCT_CLASS, generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID, ds.SOPInstanceUID, ds.Modality = RTSTRUCT_CLASS, meta.MediaStorageSOPInstanceUID, "RTSTRUCT"
    ds.StructureSetLabel = "phantom"
    ds.StructureSetROISequence = Sequence()
    ds.ROIContourSequence = Sequence()
    for number, name, colour, contours in rois:
        roi = Dataset()
        roi.ROINumber, roi.ROIName, roi.ROIGenerationAlgorithm = number, name, "MANUAL"
        roi.ReferencedFrameOfReferenceUID = series.datasets[0].FrameOfReferenceUID
        ds.StructureSetROISequence.append(roi)
        item = Dataset()
        item.ReferencedROINumber, item.ROIDisplayColor = number, list(colour)
        item.ContourSequence = Sequence()
        for kind, points in contours:
            contour = Dataset()
            contour.ContourGeometricType, contour.NumberOfContourPoints = kind, len(points)
            contour.ContourData = [f"{v:.6f}" for v in np.asarray(points).ravel()]
            item.ContourSequence.append(contour)
        ds.ROIContourSequence.append(item)
    ds.save_as(path, enforce_file_format=True)
    return path


def structure_rois(series):
    """The ball and the box with its hole as outlines on the series' slices; an ROI with one contour
    past the last slice; a point ROI."""
    (bu, bv, bw), radius = BALL
    (u0, u1), (v0, v1), (w0, w1) = BOX
    (hu, hv), hole_radius = HOLE
    ball, box = [], []
    depths = series.w[:, 0, 0]
    for w in depths:
        if abs(w - bw) < radius:
            u, v = circle((bu, bv), np.sqrt(radius ** 2 - (w - bw) ** 2))
            ball.append(("CLOSED_PLANAR", series.patient(u, v, np.full_like(u, w))))
        if w0 <= w <= w1:
            corners_u, corners_v = np.array([u0, u1, u1, u0]), np.array([v0, v0, v1, v1])
            box.append(("CLOSED_PLANAR", series.patient(corners_u, corners_v, np.full(4, w))))
            u, v = circle((hu, hv), hole_radius)
            box.append(("CLOSED_PLANAR", series.patient(u, v, np.full_like(u, w))))
    square_u, square_v = np.array([-30.0, -20, -20, -30]), np.array([10.0, 10, 20, 20])
    step = depths[1] - depths[0]
    stray = [("CLOSED_PLANAR", series.patient(square_u, square_v, np.full(4, w)))
             for w in (depths[3], depths[-1] + step)]
    point = [("POINT", series.patient([0.0], [0.0], [0.0]))]
    return [(1, "Ball", SEGMENTS[1][1], ball), (2, "Box", SEGMENTS[2][1], box),
            (4, "Stray", (255, 255, 0), stray), (5, "Isocentre", (255, 0, 255), point)]


@pytest.mark.parametrize("kind", ["BINARY", "FRACTIONAL", "LABELMAP"])
def test_a_seg_lands_on_the_mask_voxel_for_voxel(tmp_path, series, kind):
    path = write_seg(tmp_path / "seg.dcm", series, kind)
    expected = series.expected()
    assert (expected == 3).sum() > 50 and ((expected == 1).sum() > 200) and (expected == 2).sum() > 500
    np.testing.assert_array_equal(zlabels.label_volume(str(path), series.grid), expected)
    volume, found = read_seg(path)
    # Empty frames are left out: the SEG's own grid spans only the slices it labels.
    assert volume.array.shape[0] < SLICES and volume.modality == "SEG"
    assert [(number, name) for number, name, _ in found] == [(n, name) for n, (name, _) in SEGMENTS.items()]


def test_frames_left_out_of_a_seg_leave_their_slices_empty(tmp_path):
    series = Series(tmp_path / "series", "axial")
    box = series.inside(((-20.0, 20.0), (-20.0, 20.0), (-100.0, 100.0)))
    box[np.arange(SLICES) % 3 != 0] = False   # every third slice labelled, as a sparse annotation is
    path = write_seg(tmp_path / "seg.dcm", series, masks={1: box})
    np.testing.assert_array_equal(zlabels.label_volume(path, series.grid), box.astype(np.uint8))


def test_an_rtstruct_lands_within_half_a_voxel_of_its_outlines(tmp_path, series, caplog):
    path = write_rtstruct(tmp_path / "rs.dcm", series, structure_rois(series))
    with caplog.at_level(logging.WARNING, logger="zendral"):
        labels = zlabels.label_volume(path, series.grid)
    masks = series.masks()
    (bu, bv, bw), radius = BALL
    in_plane = np.hypot(series.u - bu, series.v - bv)
    ball_edge = np.abs(in_plane - np.sqrt(np.clip(radius ** 2 - (series.w - bw) ** 2, 0, None)))
    (u0, u1), (v0, v1), (w0, w1) = BOX
    (hu, hv), hole_radius = HOLE
    hole_edge = np.abs(np.hypot(series.u - hu, series.v - hv) - hole_radius)
    box_edge = np.minimum.reduce([np.abs(series.u - u0), np.abs(series.u - u1), np.abs(series.v - v0),
                                  np.abs(series.v - v1), hole_edge])
    for number, edge in ((1, ball_edge), (2, box_edge)):
        differ = (labels == number) != masks[number]
        assert np.all(edge[differ] < PIXEL / 2), f"ROI {number} strays from its outline at {np.argwhere(differ)[:3]}"
        assert masks[number].sum() > 200
    in_box_slices = (w0 <= series.w) & (series.w <= w1)
    deep_in_hole = in_box_slices & (np.hypot(series.u - hu, series.v - hv) < hole_radius - PIXEL / 2)
    assert deep_in_hole.sum() > 50 and np.all(labels[deep_in_hole] == 0)
    # The stray ROI keeps its contour on the grid, and its one past the last slice is named once.
    assert (labels == 4).any() and not (labels == 5).any()
    warnings = [r.getMessage() for r in caplog.records if r.name == "zendral"]
    assert warnings == [f"RT structure set {path}: 1 of the 2 contours of ROI 4 (Stray) lie on no slice of the "
                        "volume; they are left out"]


def test_names_and_colours_come_back(tmp_path):
    series = Series(tmp_path / "series", "axial")
    seg = write_seg(tmp_path / "seg.dcm", series)
    rtstruct = write_rtstruct(tmp_path / "rs.dcm", series, structure_rois(series))
    for path, numbers in ((seg, (1, 2, 3)), (rtstruct, (1, 2, 4, 5))):
        names = zlabels.label_names(str(path))
        assert sorted(names) == list(numbers)
        for number in (1, 2):
            name, colour = names[number]
            assert name == SEGMENTS[number][0]
            # SEG colours go through CIELab and back: within a step of 8 bits.
            np.testing.assert_allclose(np.array(colour) * 255, SEGMENTS[number][1], atol=1.01)
    assert rasterise_structures(rtstruct, series.grid)[1][-1] == (5, "Isocentre", (255, 0, 255))
    label_file = tmp_path / "labels.mha"
    import SimpleITK as sitk

    sitk.WriteImage(sitk.GetImageFromArray(series.expected()), str(label_file))
    assert zlabels.label_names(str(label_file)) == {} and zlabels.label_names(series.expected()) == {}


def test_cielab_converts_to_srgb_under_d65():
    assert cielab_to_rgb((49107, 39048, 53188)) == (255, 165, 0)   # orange
    assert cielab_to_rgb((65535, 32896, 32896)) == (255, 255, 255)
    from skimage.color import lab2rgb

    rng = np.random.default_rng(1)
    for lab in rng.uniform([10, -60, -60], [90, 60, 60], (20, 3)):
        scaled = np.rint([lab[0] * 65535 / 100, (lab[1] + 128) * 65535 / 255, (lab[2] + 128) * 65535 / 255])
        exact = np.array([scaled[0] * 100 / 65535, scaled[1] * 255 / 65535 - 128, scaled[2] * 255 / 65535 - 128])
        reference = np.clip(lab2rgb(exact[None, None, :])[0, 0], 0, 1) * 255
        np.testing.assert_allclose(cielab_to_rgb(scaled), reference, atol=0.51)


def test_show_takes_names_and_colours_follow_the_file():
    names = {1: ("Ball", (0.9, 0.2, 0.1)), 2: ("Box", None), 3: ("Cube", (0.1, 0.2, 0.9))}
    assert zlabels.choose([1, 2, 3], ["box", 1, "CUBE"], names) == [2, 1, 3]
    colours = zlabels.label_colours([2, 1, 3], {3: "white"}, names)
    assert colours == [zlabels.mask_colours(1)[0], (0.9, 0.2, 0.1), (1.0, 1.0, 1.0)]


@pytest.mark.parametrize("show, names, message", [
    (["liver"], {1: ("Ball", None), 2: ("Box", None)}, "no label is named 'liver' (the labels: 1 'Ball', 2 'Box')"),
    (["ball"], {1: ("Ball", None), 2: ("ball", None)}, "labels 1, 2 are all named 'ball': give the number"),
    (["ball"], None, "show names label 'ball', but these labels have no names: give numbers"),
    ("ball", {1: ("Ball", None)}, "show must be a list of labels (whole numbers or names), got 'ball'"),
])
def test_a_name_that_fits_no_label_is_one_line(show, names, message):
    with pytest.raises(ValueError) as caught:
        zlabels.choose([1, 2], show, names)
    assert str(caught.value) == message


def test_segmentation_files_are_told_from_their_header(tmp_path):
    series = Series(tmp_path / "series", "axial")
    seg = write_seg(tmp_path / "seg.dcm", series)
    rtstruct = write_rtstruct(tmp_path / "rs.dcm", series, structure_rois(series))
    (tmp_path / "text.dcm").write_text("not DICOM at all\n" * 20)
    (tmp_path / "empty.dcm").write_bytes(b"")
    cut = tmp_path / "cut.dcm"
    cut.write_bytes(b"\0" * 128 + b"DICM" + b"\x02\x00")
    kinds = {path: is_segmentation_file(path) for path in (seg, rtstruct, sorted((tmp_path / "series").iterdir())[0],
                                                           tmp_path / "text.dcm", tmp_path / "empty.dcm", cut,
                                                           tmp_path / "missing.dcm", tmp_path)}
    assert list(kinds.values()) == ["SEG", "RTSTRUCT", None, None, None, None, None, None]


def _seg_cut_short(ds):
    ds.PixelData = ds.PixelData[:10]


def _seg_foreign_segment(ds):
    ds.PerFrameFunctionalGroupsSequence[2].SegmentIdentificationSequence[0].ReferencedSegmentNumber = 9


def _seg_no_position(ds):
    del ds.PerFrameFunctionalGroupsSequence[1].PlanePositionSequence


def _seg_skewed(ds):
    position = ds.PerFrameFunctionalGroupsSequence[4].PlanePositionSequence[0]
    position.ImagePositionPatient = [float(v) + 0.4 * GAP * n for v, n in zip(position.ImagePositionPatient,
                                                                             (0.0, 0.0, 1.0))]


@pytest.mark.parametrize("damage, reason", [
    (_seg_cut_short, "its pixel data is cut short (10 of {need} bytes)"),
    (_seg_foreign_segment, "frame 3 refers to segment 9, which its SegmentSequence does not describe"),
    (_seg_no_position, "it has no PlanePositionSequence (frame 2)"),
    (_seg_skewed, "its frames are not evenly spaced along the normal of their orientation"),
])
def test_a_damaged_seg_is_one_line(tmp_path, damage, reason):
    series = Series(tmp_path / "series", "axial")
    ds = pydicom.dcmread(write_seg(tmp_path / "seg.dcm", series))
    need = (ds.Rows * ds.Columns * ds.NumberOfFrames + 7) // 8
    damage(ds)
    path = tmp_path / "damaged.dcm"
    ds.save_as(path)
    with pytest.raises(VolumeInputError) as caught:
        zlabels.label_volume(path, series.grid)
    assert str(caught.value) == f"cannot read {path} as a DICOM SEG: {reason.format(need=need)}"


def test_damaged_files_are_one_line(tmp_path):
    series = Series(tmp_path / "series", "axial")
    compressed = write_seg(tmp_path / "rle.dcm", series, "FRACTIONAL",
                           transfer_syntax_uid=pydicom.uid.RLELossless)
    rois = structure_rois(series)
    rois[1][3][0] = ("CLOSED_PLANAR", rois[1][3][0][1].ravel()[:8])
    bad_contour = write_rtstruct(tmp_path / "bad_contour.dcm", series, rois)
    no_rois = pydicom.dcmread(write_rtstruct(tmp_path / "no_rois.dcm", series, structure_rois(series)))
    del no_rois.StructureSetROISequence
    no_rois.save_as(tmp_path / "no_rois.dcm")
    cases = [
        (compressed, "a DICOM SEG: its frames are compressed (RLE Lossless); SEG frames are read uncompressed only"),
        (bad_contour, "an RT Structure Set: its ContourData (ROI 2) is not three or more finite (x, y, z) points"),
        (tmp_path / "no_rois.dcm", "an RT Structure Set: it has no StructureSetROISequence"),
    ]
    for path, reason in cases:
        with pytest.raises(VolumeInputError) as caught:
            zlabels.label_volume(path, series.grid)
        assert str(caught.value) == f"cannot read {path} as {reason}"
    with pytest.raises(VolumeInputError, match=r"^.*rs\.dcm is not a DICOM SEG \(its SOP class is "
                                               rf"{RTSTRUCT_CLASS}\)$"):
        read_seg(write_rtstruct(tmp_path / "rs.dcm", series, structure_rois(series)))


def test_a_file_cut_anywhere_is_one_line(tmp_path):
    series = Series(tmp_path / "series", "oblique")
    seg = write_seg(tmp_path / "seg.dcm", series, "FRACTIONAL")
    rtstruct = write_rtstruct(tmp_path / "rs.dcm", series, structure_rois(series))
    reasons = set()
    for whole, what in ((seg, "a DICOM SEG"), (rtstruct, "an RT Structure Set")):
        data = whole.read_bytes()
        for end in range(140, len(data), max(1, len(data) // 150)):
            cut = tmp_path / f"cut{end}.dcm"
            cut.write_bytes(data[:end])
            if is_segmentation_file(cut) is None:   # cut before its SOP class: no label file of this kind
                continue
            try:   # a cut between two items of a sequence reads as a shorter file
                zlabels.label_volume(cut, series.grid)
            except VolumeInputError as error:
                message = str(error)
                assert message.startswith(f"cannot read {cut} as {what}: ") and "\n" not in message, message
                reasons.add(message.split(": ", 1)[1])
            cut.unlink()
    assert len(reasons) > 3 and any("cut short" in reason for reason in reasons), reasons
