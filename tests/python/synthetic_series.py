"""Small DICOM series written with pydicom from a function of the patient position (LPS, mm).

Each slice is sampled at the positions pydicom's own attributes give its pixels (Image
Position, Image Orientation, Pixel Spacing), so a loader that places the voxels anywhere
else reads values that belong elsewhere.
"""

import math
import pathlib

import numpy as np

# Directions of the slices' rows and columns in the patient frame (x left, y posterior, z superior).
ORIENTATIONS = {
    "axial": ((1, 0, 0), (0, 1, 0)),
    "sagittal": ((0, 1, 0), (0, 0, -1)),
    "coronal": ((1, 0, 0), (0, 0, -1)),
}


def _oblique():
    # The axial cosines turned 20 degrees about x, then 30 degrees about z.
    a, b = math.radians(20), math.radians(30)
    rx = np.array([[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]])
    rz = np.array([[math.cos(b), -math.sin(b), 0], [math.sin(b), math.cos(b), 0], [0, 0, 1]])
    turn = rz @ rx
    return tuple(turn @ (1, 0, 0)), tuple(turn @ (0, 1, 0))


ORIENTATIONS["oblique"] = _oblique()

# Markers inside a faint body: one on the patient's left, one anterior, one superior.
BODY_VALUE = 100
MARKERS = {"left": ((45.0, 0.0, 0.0), 1000), "anterior": ((0.0, -30.0, 0.0), 2000),
           "superior": ((0.0, 0.0, 55.0), 3000)}
MARKER_RADIUS = 9.0


def markers(points):
    """The marker body: an ellipsoid of BODY_VALUE holding three spherical markers."""
    x, y, z = points[..., 0], points[..., 1], points[..., 2]
    values = np.where((x / 62) ** 2 + (y / 42) ** 2 + (z / 72) ** 2 <= 1.0, BODY_VALUE, 0)
    for centre, value in MARKERS.values():
        inside = np.sum((points - np.asarray(centre)) ** 2, axis=-1) <= MARKER_RADIUS ** 2
        values = np.where(inside, value, values)
    return values


def ramp(points):
    """A value that changes along every patient axis, so each position has its own value."""
    return 1000.0 + 2.0 * points[..., 0] + 3.0 * points[..., 1] + 5.0 * points[..., 2]


def write_series(folder, field=markers, orientation="axial", size=32, pixel_spacing=(4.0, 4.0), gaps=None,
                 slices=20, gap=4.0, tilt_degrees=0.0, reverse_files=False, slice_location="increasing",
                 big_endian=False, modality="CT"):
    """Writes one slice per file into folder; returns the slices' Image Positions in stacking order.

    The slices stack along the normal of the orientation, centred on the origin; gaps gives the
    distance to each next slice (default: slices - 1 gaps of gap). A tilt shifts each slice along
    the column direction by tan(tilt) times its distance along the normal, as a tilted gantry
    does. Files are named in stacking order, or against it with reverse_files. slice_location is
    "increasing" (along the normal), "decreasing" or "absent".
    """
    import pydicom
    from pydicom.dataset import Dataset, FileMetaDataset
    from pydicom.uid import CTImageStorage, ExplicitVRBigEndian, ExplicitVRLittleEndian, generate_uid

    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    row_dir, col_dir = (np.asarray(v, float) for v in ORIENTATIONS[orientation])
    normal = np.cross(row_dir, col_dir)
    if gaps is None:
        gaps = [gap] * (slices - 1)
    depths = np.concatenate([[0.0], np.cumsum(gaps)])
    depths -= depths[-1] / 2
    row_spacing, column_spacing = pixel_spacing
    half = np.array([(size - 1) * column_spacing, (size - 1) * row_spacing]) / 2
    shift = math.tan(math.radians(tilt_degrees))
    series_uid, study_uid = generate_uid(), generate_uid()
    positions = []
    names = [f"s{k:03d}.dcm" for k in range(len(depths))]
    if reverse_files:
        names.reverse()
    for k, depth in enumerate(depths):
        position = depth * normal - half[0] * row_dir - half[1] * col_dir + shift * depth * col_dir
        positions.append(position)
        i, j = np.meshgrid(np.arange(size), np.arange(size))   # i along a row (columns), j down (rows)
        points = (position + i[..., None] * column_spacing * row_dir + j[..., None] * row_spacing * col_dir)
        pixels = np.rint(field(points)).astype(np.int16)

        meta = FileMetaDataset()
        meta.MediaStorageSOPClassUID = CTImageStorage
        meta.MediaStorageSOPInstanceUID = generate_uid()
        meta.TransferSyntaxUID = ExplicitVRBigEndian if big_endian else ExplicitVRLittleEndian
        ds = Dataset()
        ds.file_meta = meta
        ds.SOPClassUID, ds.SOPInstanceUID = CTImageStorage, meta.MediaStorageSOPInstanceUID
        ds.StudyInstanceUID, ds.SeriesInstanceUID = study_uid, series_uid
        ds.Modality = modality
        ds.PatientPosition = "HFS"
        ds.Rows = ds.Columns = size
        ds.PixelSpacing = [f"{row_spacing:g}", f"{column_spacing:g}"]
        ds.SliceThickness = f"{gaps[0] if len(gaps) else gap:g}"
        ds.ImagePositionPatient = [f"{v:.6f}" for v in position]
        ds.ImageOrientationPatient = [f"{v:.6f}" for v in (*row_dir, *col_dir)]
        if slice_location != "absent":
            ds.SliceLocation = f"{depth if slice_location == 'increasing' else -depth:.6f}"
        if tilt_degrees:
            ds.GantryDetectorTilt = f"{tilt_degrees:g}"
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.BitsAllocated = ds.BitsStored = 16
        ds.HighBit = 15
        ds.PixelRepresentation = 1
        ds.RescaleIntercept, ds.RescaleSlope = "0", "1"
        ds.PixelData = pixels.astype(">i2" if big_endian else "<i2").tobytes()
        ds.save_as(folder / names[k], enforce_file_format=True, little_endian=not big_endian, implicit_vr=False)
    return positions


def pydicom_voxels(folder):
    """Every pixel of every file with its patient position as pydicom's attributes give it:
    (positions [n, 3], values [n])."""
    import pydicom

    points, values = [], []
    for path in sorted(pathlib.Path(folder).glob("*.dcm")):
        ds = pydicom.dcmread(path)
        origin = np.asarray(ds.ImagePositionPatient, float)
        cosines = np.asarray(ds.ImageOrientationPatient, float)
        row_spacing, column_spacing = (float(v) for v in ds.PixelSpacing)
        pixels = ds.pixel_array.astype(np.float64) * float(ds.RescaleSlope) + float(ds.RescaleIntercept)
        j, i = np.mgrid[0:ds.Rows, 0:ds.Columns]
        p = origin + i[..., None] * column_spacing * cosines[:3] + j[..., None] * row_spacing * cosines[3:]
        points.append(p.reshape(-1, 3))
        values.append(pixels.reshape(-1))
    return np.concatenate(points), np.concatenate(values)
