"""libFuzzer (through atheris) over the Python DICOM readers: the series finder (``find_series`` on a
folder holding the file, as any name or as a DICOMDIR), multi-frame volumes (``read_multiframe``,
frame group 0 or 1), SEG (``read_seg``), RT Structure Sets (``rasterise_structures`` onto a small
fixed grid) and ``segments``. The first byte picks the route, the rest is the file. Any exception
other than a one-line VolumeInputError is a failure (as is a crash, a hang or a flood, which
libFuzzer reports itself).

    tests/fuzz/run_volume_files.sh SECONDS BUILD dicom_files    # seeds, corpus and artifacts under BUILD
    python tests/fuzz/fuzz_dicom_files.py --seeds DIR           # write the seed files only

``one_input`` is also what tests/python/test_dicom_files_regressions.py replays the kept inputs through.
"""

import contextlib
import logging
import pathlib
import subprocess
import sys
import tempfile
import warnings

if __name__ == "__main__" and sys.argv[1:2] != ["--seeds"]:
    import atheris

    with atheris.instrument_imports(include=["pyzendral.dicom_series", "pyzendral.dicom_header",
                                             "pyzendral.dicom_multiframe",
                                             "pyzendral.dicom_segmentation", "pydicom"]):
        import pydicom
        import pydicom.fileset  # noqa: F401 (imported lazily by the readers: instrumented here)
        import pydicom.pixels  # noqa: F401

        import pyzendral.dicom_header  # noqa: F401 (imported lazily by the series reader)
        import pyzendral.dicom_multiframe
        import pyzendral.dicom_segmentation
        import pyzendral.dicom_series  # noqa: F401

import numpy as np

from pyzendral import dicom_multiframe
from pyzendral.dicom_multiframe import read_multiframe
from pyzendral.dicom_segmentation import rasterise_structures, read_seg, segments
from pyzendral.dicom_series import describe, find_series
from pyzendral.volume_files import MAX_VOXELS, Volume, VolumeInputError

ROUTES = ("series", "dicomdir", "multiframe 0", "multiframe 1", "seg", "rasterise", "segments")
# The grid RT Structure Sets are drawn on: 4 slices of 8 x 8, 1 x 1 x 2 mm, at the patient origin.
GRID = Volume(np.zeros((4, 8, 8), np.int16), (1.0, 1.0, 2.0), (0.0, 0.0, 0.0), np.eye(3), "CT")


class _Formatting(logging.Handler):
    """Formats each record (a bad format string is a fault too) and drops it."""

    def emit(self, record):
        self.format(record)


class _NoChild:
    """Compressed frames are decoded in a child Python, a second per input at least: the target
    stops short of starting it (the child's own failures are a refusal by construction), so
    compressed transfer syntaxes end in the "cannot be decoded" refusal."""

    TimeoutExpired = subprocess.TimeoutExpired

    @staticmethod
    def run(arguments, **_):
        return subprocess.CompletedProcess(arguments, 1, b"", b"")


@contextlib.contextmanager
def _quiet():
    logger = logging.getLogger("zendral")
    handler, propagate = _Formatting(), logger.propagate
    logger.addHandler(handler)
    logger.propagate = False
    saved = dicom_multiframe.subprocess
    dicom_multiframe.subprocess = _NoChild
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            yield
    finally:
        dicom_multiframe.subprocess = saved
        logger.removeHandler(handler)
        logger.propagate = propagate


def _check(route, result):
    if route in ("series", "dicomdir"):
        describe(result)
    elif route.startswith("multiframe"):
        assert result.array.ndim == 3 and result.array.size <= MAX_VOXELS, result.array.shape
    elif route == "seg":
        volume, found = result
        assert volume.array.ndim == 3 and volume.array.size <= MAX_VOXELS and found, volume.array.shape
    elif route == "rasterise":
        labels, _ = result
        assert labels.shape == GRID.array.shape, labels.shape


def one_input(data, folder):
    """Runs the route data[0] picks on the file data[1:], written under folder."""
    if not data:
        return
    route = ROUTES[data[0] % len(ROUTES)]
    where = pathlib.Path(folder) / route.replace(" ", "_")   # a folder per route: the finder walks it
    where.mkdir(parents=True, exist_ok=True)
    path = where / ("DICOMDIR" if route == "dicomdir" else "IM0001")
    path.write_bytes(data[1:])
    try:
        with _quiet():
            if route in ("series", "dicomdir"):
                result = find_series(where)
            elif route.startswith("multiframe"):
                result = read_multiframe(path, frame_group=int(route[-1]))
            elif route == "seg":
                result = read_seg(path)
            elif route == "rasterise":
                result = rasterise_structures(path, GRID)
            else:
                result = segments(path)
    except VolumeInputError as error:
        if "\n" in str(error) or not str(error):
            raise AssertionError(f"a refusal of more or less than one line: {str(error)!r}") from None
        return
    _check(route, result)


_FOLDER = tempfile.mkdtemp(prefix="fuzz_dicom_files_")


def test_one_input(data):
    one_input(data, _FOLDER)


# --- seeds ---------------------------------------------------------------------------------------

def _dose(path):
    """An RT Dose grid of 3 frames of 4 x 5, 2 mm apart, in cGy-ish steps."""
    from pydicom.uid import generate_uid

    from test_dicom_multiframe import image_dataset

    ds = image_dataset("1.2.840.10008.5.1.4.1.1.481.2", 4, 5)
    ds.Modality, ds.NumberOfFrames = "RTDOSE", 3
    ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 15, 0
    ds.ImagePositionPatient, ds.ImageOrientationPatient = ["-10", "-8", "4"], ["1", "0", "0", "0", "1", "0"]
    ds.PixelSpacing, ds.GridFrameOffsetVector = ["2.5", "2"], ["0", "2", "4"]
    ds.DoseUnits, ds.DoseType, ds.DoseSummationType, ds.DoseGridScaling = "GY", "PHYSICAL", "PLAN", "0.001"
    ds.FrameIncrementPointer = 0x3004000C
    ds.SeriesInstanceUID = generate_uid()
    ds.PixelData = (np.arange(60, dtype="<u2") * 37).tobytes()
    ds.save_as(path, enforce_file_format=True)


def _seg(path):
    """A binary SEG of two segments on three 4 x 4 frames of an axial grid (segment 2 on one)."""
    from pydicom.dataset import Dataset
    from pydicom.sequence import Sequence

    from test_dicom_multiframe import image_dataset

    ds = image_dataset("1.2.840.10008.5.1.4.1.1.66.4", 4, 4)
    ds.Modality, ds.SegmentationType, ds.NumberOfFrames = "SEG", "BINARY", 3
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 1, 1, 0, 0
    described = []
    for number, label, lab in ((1, "Liver", [30000, 50000, 40000]), (2, "Lesion", [50000, 20000, 30000])):
        item = Dataset()
        item.SegmentNumber, item.SegmentLabel, item.RecommendedDisplayCIELabValue = number, label, lab
        item.SegmentAlgorithmType = "MANUAL"
        described.append(item)
    ds.SegmentSequence = Sequence(described)
    shared, measures, plane = Dataset(), Dataset(), Dataset()
    measures.PixelSpacing, measures.SliceThickness, measures.SpacingBetweenSlices = ["1.5", "1.25"], "3", "3"
    plane.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
    shared.PixelMeasuresSequence, shared.PlaneOrientationSequence = Sequence([measures]), Sequence([plane])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    frames = []
    for segment, z in ((1, 0.0), (1, 3.0), (2, 3.0)):
        frame, position, identification = Dataset(), Dataset(), Dataset()
        position.ImagePositionPatient = ["-3", "2.5", f"{z:g}"]
        identification.ReferencedSegmentNumber = segment
        frame.PlanePositionSequence = Sequence([position])
        frame.SegmentIdentificationSequence = Sequence([identification])
        frames.append(frame)
    ds.PerFrameFunctionalGroupsSequence = Sequence(frames)
    masks = np.zeros((3, 4, 4), bool)
    masks[0, 1:3, 1:3] = masks[1, :, 1:] = masks[2, 2, 2] = True
    ds.PixelData = np.packbits(masks.ravel(), bitorder="little").tobytes()
    ds["PixelData"].VR = "OB"
    ds.save_as(path, enforce_file_format=True)


def _rtstruct(path):
    """Two ROIs on GRID: a square on two slices with a hole on one, and a triangle; a point ROI."""
    from types import SimpleNamespace

    import pydicom
    from pydicom.uid import generate_uid

    from test_dicom_segmentation import write_rtstruct

    square = lambda z: np.array([[1.0, 1, z], [6, 1, z], [6, 6, z], [1, 6, z]])   # noqa: E731
    hole = np.array([[3.0, 3, 2], [4, 3, 2], [4, 4, 2], [3, 4, 2]])
    triangle = np.array([[0.5, 6.5, 4], [7, 7, 4], [4, 2, 4]])
    series = SimpleNamespace(datasets=[SimpleNamespace(FrameOfReferenceUID="1.2.826.0.1.3680043.8.498.1")])
    write_rtstruct(path, series, [
        (1, "Body", (255, 0, 0), [("CLOSED_PLANAR", square(0.0)), ("CLOSED_PLANAR", square(2.0)),
                                  ("CLOSED_PLANAR", hole)]),
        (3, "Target", (0, 255, 0), [("CLOSED_PLANAR", triangle), ("OPEN_PLANAR", triangle)]),
        (4, "Marker", (0, 0, 255), [("POINT", np.array([[2.0, 2, 2]]))])])
    ds = pydicom.dcmread(path)   # the finder groups by series
    ds.SeriesInstanceUID = generate_uid()
    ds.save_as(path, enforce_file_format=True)


def write_seeds(folder):
    """Small valid files of each kind, each behind the first byte of every route it suits."""
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
    import pydicom
    from pydicom.fileset import FileSet

    from synthetic_series import write_series
    from test_dicom_multiframe import known_voxels, write_enhanced

    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="fuzz_dicom_seeds_"))
    write_enhanced(scratch / "enhanced", [known_voxels(1, (3, 4, 5)), known_voxels(2, (3, 4, 5))])
    _dose(scratch / "dose")
    _seg(scratch / "seg")
    _rtstruct(scratch / "rtstruct")
    write_series(scratch / "classic", size=6, slices=3)
    fileset = FileSet()
    for path in sorted((scratch / "classic").iterdir()):
        ds = pydicom.dcmread(path)   # what a DICOMDIR's patient, study and series records need
        ds.PatientID, ds.StudyDate, ds.StudyTime, ds.StudyID, ds.SeriesNumber = "P1", "20240102", "1015", "1", 2
        ds.InstanceNumber = int(path.stem[1:]) + 1
        fileset.add(ds)
    fileset.write(scratch / "fileset")
    seeds = {"enhanced": ("series", "multiframe 0", "multiframe 1"), "dose": ("series", "multiframe 0"),
             "seg": ("series", "seg", "segments"), "rtstruct": ("series", "rasterise", "segments"),
             "classic/s001.dcm": ("series", "multiframe 0"), "fileset/DICOMDIR": ("dicomdir",)}
    for name, routes in seeds.items():
        content = (scratch / name).read_bytes()
        for route in routes:
            (folder / f"{name.split('/')[0]}_{route.replace(' ', '')}").write_bytes(
                bytes([ROUTES.index(route)]) + content)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        write_seeds(sys.argv[2])
    else:
        atheris.Setup(sys.argv, test_one_input)
        atheris.Fuzz()
