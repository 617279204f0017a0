"""One volume written in each research format from a reference grid: the voxels [z, y, x] and
the affine from voxel index (i, j, k) to the patient frame (LPS, mm), as pydicom reads them from a
DICOM series. NIfTI goes through nibabel (RAS, qform or sform); NRRD and MetaImage headers are
written by hand from their formats' documentation. Each writer returns the file and the affine
(LPS) that the file's own convention gives its grid, worked out here, not by the reader."""

import pathlib
from typing import NamedTuple

import numpy as np

LPS_FROM_RAS = np.diag([-1.0, -1.0, 1.0, 1.0])


class Grid(NamedTuple):
    array: np.ndarray    # [z, y, x]
    affine: np.ndarray   # (i, j, k, 1) -> LPS mm


def dicom_grid(folder):
    """The series as pydicom's attributes place it: slices stacked along the normal."""
    import pydicom

    datasets = [pydicom.dcmread(path) for path in sorted(pathlib.Path(folder).glob("*.dcm"))]
    cosines = np.asarray(datasets[0].ImageOrientationPatient, float)
    normal = np.cross(cosines[:3], cosines[3:])
    datasets.sort(key=lambda ds: float(np.dot(np.asarray(ds.ImagePositionPatient, float), normal)))
    positions = np.array([np.asarray(ds.ImagePositionPatient, float) for ds in datasets])
    row_spacing, column_spacing = (float(v) for v in datasets[0].PixelSpacing)
    affine = np.eye(4)
    affine[:3, 0] = cosines[:3] * column_spacing
    affine[:3, 1] = cosines[3:] * row_spacing
    affine[:3, 2] = (positions[-1] - positions[0]) / (len(positions) - 1)
    affine[:3, 3] = positions[0]
    array = np.stack([ds.pixel_array * float(ds.RescaleSlope) + float(ds.RescaleIntercept) for ds in datasets])
    return Grid(array.astype(np.int16), affine)


def flipped(grid, flip_axes=(0,), swap=(1, 2)):
    """The same voxels in another storage order: index axes (i, j, k) reversed along flip_axes,
    then two index axes swapped. Patient positions stay."""
    data = grid.array.transpose(2, 1, 0)        # [i, j, k]
    affine = grid.affine.copy()
    for axis in flip_axes:
        n = data.shape[axis]
        data = np.flip(data, axis)
        affine[:3, 3] += affine[:3, axis] * (n - 1)
        affine[:3, axis] *= -1
    order = [0, 1, 2]
    order[swap[0]], order[swap[1]] = order[swap[1]], order[swap[0]]
    data = data.transpose(order)
    affine[:, :3] = affine[:, order]
    return Grid(np.ascontiguousarray(data.transpose(2, 1, 0)), affine)


def write_nifti(path, grid, form="qform"):
    """NIfTI-1 through nibabel, whose affine is RAS; only the named form is set (code 1). ITK
    takes an sform only when its scales agree with pixdim, so pixdim holds the voxel sizes."""
    import nibabel as nib

    ras = np.linalg.inv(LPS_FROM_RAS) @ grid.affine
    image = nib.Nifti1Image(grid.array.transpose(2, 1, 0), None)
    image.header.set_zooms(np.linalg.norm(ras[:3, :3], axis=0))   # pixdim: the voxel sizes, as writers keep them
    image.set_qform(ras if form == "qform" else None, code=1 if form == "qform" else 0)
    image.set_sform(ras if form == "sform" else None, code=1 if form == "sform" else 0)
    nib.save(image, str(path))
    reread = nib.load(str(path))
    return path, LPS_FROM_RAS @ reread.affine   # nibabel's own reading, turned into LPS


def _vector(v):
    return "(" + ",".join(f"{x:.10g}" for x in v) + ")"


def write_nrrd(path, grid, space="left-posterior-superior"):
    """A detached-free NRRD with raw little-endian int16 data; in RAS space the header's
    directions and origin are given in RAS."""
    affine = grid.affine if space == "left-posterior-superior" else np.linalg.inv(LPS_FROM_RAS) @ grid.affine
    z, y, x = grid.array.shape
    header = ("NRRD0004\ntype: int16\ndimension: 3\n"
              f"space: {space}\nsizes: {x} {y} {z}\n"
              f"space directions: {_vector(affine[:3, 0])} {_vector(affine[:3, 1])} {_vector(affine[:3, 2])}\n"
              "kinds: domain domain domain\nendian: little\nencoding: raw\n"
              f"space origin: {_vector(affine[:3, 3])}\n\n")
    pathlib.Path(path).write_bytes(header.encode() + grid.array.astype("<i2").tobytes())
    return path, grid.affine


def write_metaimage(path, grid):
    """MetaImage: Offset, ElementSpacing and TransformMatrix (the direction of each index axis in
    turn), in LPS; .mha holds the data, .mhd names a .raw file beside it."""
    path = pathlib.Path(path)
    spacing = np.linalg.norm(grid.affine[:3, :3], axis=0)
    directions = grid.affine[:3, :3] / spacing
    z, y, x = grid.array.shape
    local = path.suffix == ".mha"
    header = ("ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
              "CompressedData = False\n"
              f"TransformMatrix = {' '.join(f'{v:.10g}' for v in directions.T.ravel())}\n"
              f"Offset = {' '.join(f'{v:.10g}' for v in grid.affine[:3, 3])}\n"
              f"ElementSpacing = {' '.join(f'{v:.10g}' for v in spacing)}\n"
              f"DimSize = {x} {y} {z}\nElementType = MET_SHORT\n"
              f"ElementDataFile = {'LOCAL' if local else path.with_suffix('.raw').name}\n")
    data = grid.array.astype("<i2").tobytes()
    if local:
        path.write_bytes(header.encode() + data)
    else:
        path.write_text(header)
        path.with_suffix(".raw").write_bytes(data)
    return path, grid.affine


# Organs of an abdominal CT from a Hounsfield threshold and the side of the body alone.
ENHANCED_HU = (150, 300)    # contrast-filled kidneys and vessels, below bone
CENTRAL_MM = 25.0           # the aorta and vena cava lie within this distance of the midline
ORGANS = {1: "enhanced, patient's left (left kidney)", 2: "enhanced, patient's right (right kidney)",
          3: "enhanced, midline (aorta, vena cava, and the spine's softer bone)"}


def write_ct_with_organs(folder, out_dir):
    """The series as NIfTI (``ct.nii.gz``, placed as pydicom places it) and a label volume made by
    thresholds beside it (``organs.nii.gz``, labels of ORGANS): enhanced voxels inside the body's
    central cylinder, split by their distance from the volume's middle along the patient's x."""
    grid = dicom_grid(folder)
    values = grid.array
    z, y, x = values.shape
    k, j, i = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij", sparse=True)
    centre = grid.affine @ np.array([(x - 1) / 2, (y - 1) / 2, 0, 1])
    lateral = grid.affine[0, 0] * i + grid.affine[0, 1] * j - (centre[0] - grid.affine[0, 3])
    radius = np.hypot(i - (x - 1) / 2, j - (y - 1) / 2) < 0.42 * x   # inside the body, off the field's rim
    enhanced = (values >= ENHANCED_HU[0]) & (values < ENHANCED_HU[1]) & radius
    labels = np.zeros(values.shape, np.uint8)
    labels[enhanced & (lateral > CENTRAL_MM)] = 1
    labels[enhanced & (lateral < -CENTRAL_MM)] = 2
    labels[enhanced & (np.abs(lateral) <= CENTRAL_MM)] = 3
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    ct, _ = write_nifti(out_dir / "ct.nii.gz", grid, "qform")
    organs, _ = write_nifti(out_dir / "organs.nii.gz", Grid(labels, grid.affine), "qform")
    return ct, organs
