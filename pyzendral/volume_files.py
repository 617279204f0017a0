"""Volumes from research formats: NIfTI (``.nii``, ``.nii.gz``), NRRD (``.nrrd``, ``.nhdr``) and
MetaImage (``.mha``, ``.mhd``), read with SimpleITK, next to DICOM folders.

Every reader hands over the same thing, a ``Volume``: the voxels as an array indexed
``[z, y, x]`` (voxel (i, j, k) is ``array[k, j, i]``, so x varies fastest as in the renderer) and
the placement in the patient frame (DICOM's LPS, millimetres): voxel (i, j, k) lies at
``origin + direction @ (i * sx, j * sy, k * sz)``. ITK keeps every image in LPS, so each format's
own convention is turned into it on reading: NIfTI's RAS (its qform or sform, by ITK's choice
between them) by negating x and y; NRRD's space directions and origin in whatever space the
header names; MetaImage's Offset and TransformMatrix as they stand (already LPS).

``input_kind`` tells the kind of an input from its content and its name, so that every command
taking a volume (``zendral render``, and a viewer later) decides the same way.
"""

import gzip
import os
import pathlib
import struct
from typing import Any, NamedTuple, Tuple

KINDS = ("dicom", "nifti", "nrrd", "metaimage")
_SUFFIXES = {".nii": "nifti", ".nii.gz": "nifti", ".nrrd": "nrrd", ".nhdr": "nrrd", ".mha": "metaimage",
             ".mhd": "metaimage"}
_ITK_IO = {"nifti": "NiftiImageIO", "nrrd": "NrrdImageIO", "metaimage": "MetaImageIO"}
_NAMES = {"nifti": "NIfTI", "nrrd": "NRRD", "metaimage": "MetaImage"}
# Keys that open a MetaImage header (its first line names one of them).
_METAIMAGE_KEYS = (b"objecttype", b"ndims", b"dimsize", b"elementtype", b"elementspacing", b"comment",
                   b"objectsubtype", b"transformtype")


class VolumeInputError(ValueError):
    """An input that is no readable volume; the message is one line saying what is wrong."""


class Volume(NamedTuple):
    array: Any                           # NumPy array [z, y, x]
    spacing: Tuple[float, float, float]  # x, y, z in mm
    origin: Tuple[float, float, float]   # voxel (0, 0, 0), LPS mm
    direction: Any                       # 3 x 3, columns: the patient directions of x, y and z
    modality: str
    image: Any = None                    # the SimpleITK image the array is a view of

    def affine(self):
        """Voxel index (i, j, k, 1) to the patient frame (LPS, mm)."""
        import numpy as np

        matrix = np.eye(4)
        matrix[:3, :3] = np.asarray(self.direction, float) * np.asarray(self.spacing, float)
        matrix[:3, 3] = self.origin
        return matrix


def _suffix_kind(path):
    name = path.name.lower()
    for suffix, kind in _SUFFIXES.items():
        if name.endswith(suffix):
            return kind, suffix
    return None, None


def _head(path, size=544):
    with open(path, "rb") as file:
        head = file.read(size)
    if head[:2] == b"\x1f\x8b":   # gzip: the header is inside
        try:
            with gzip.open(path, "rb") as file:
                head = file.read(size)
        except (OSError, EOFError):
            return b""
    return head


def _content_kind(path):
    """The kind a file's first bytes say it is, or None."""
    head = _head(path)
    if head.startswith(b"NRRD000"):
        return "nrrd"
    for order in "<>":   # NIfTI-1 (348-byte header) and NIfTI-2 (540), either byte order
        if len(head) >= 348 and struct.unpack(order + "i", head[:4])[0] == 348 and head[344:347] in (b"n+1", b"ni1"):
            return "nifti"
        if len(head) >= 12 and struct.unpack(order + "i", head[:4])[0] == 540 and head[4:7] in (b"n+2", b"ni2"):
            return "nifti"
    first = head.lstrip().split(b"\n", 1)[0].lower()
    if b"=" in first and first.split(b"=", 1)[0].strip() in _METAIMAGE_KEYS:
        return "metaimage"
    if len(head) >= 132 and head[128:132] == b"DICM":
        return "dicom-file"
    return None


def has_dcm_files(folder):
    """The folder holds a file whose name ends in .dcm (how a DICOM series is told)."""
    return any(entry.is_file() and entry.name.endswith(".dcm") for entry in os.scandir(folder))


def input_kind(path):
    """The kind of volume input at ``path``: "dicom" (a folder of .dcm slices), "nifti", "nrrd" or
    "metaimage", told by the content and checked against the name. VolumeInputError (one line)
    for anything else."""
    path = pathlib.Path(path)
    if path.is_dir():
        if has_dcm_files(path):
            return "dicom"
        raise VolumeInputError(f"no .dcm files in {path} (slice file names must end in .dcm)")
    if not path.exists():
        raise VolumeInputError(f"input not found: {path} (a DICOM folder, or a NIfTI, NRRD or MetaImage file)")
    if not path.is_file():
        raise VolumeInputError(f"{path} is neither a file nor a folder")
    try:
        content = _content_kind(path)
    except OSError as error:
        raise VolumeInputError(f"cannot read {path}: {error.strerror or error}") from None
    by_name, suffix = _suffix_kind(path)
    if content == "dicom-file":
        raise VolumeInputError(f"{path} is a single DICOM file: give the folder of its series")
    if content is None:
        if by_name is not None:
            raise VolumeInputError(f"{path} ends in {suffix} but is no {_NAMES[by_name]} file (its header is not "
                                   "one)")
        raise VolumeInputError(f"{path} is not a volume this program reads: a DICOM folder, NIfTI (.nii, .nii.gz), "
                               "NRRD (.nrrd, .nhdr) or MetaImage (.mha, .mhd)")
    if by_name is not None and by_name != content:
        raise VolumeInputError(f"{path} ends in {suffix} but holds a {_NAMES[content]} header")
    return content


def _nifti_bytes_needed(head):
    """The bytes a NIfTI file's header says it holds (header and voxels), or None when the
    header cannot tell."""
    for order in "<>":
        size = struct.unpack(order + "i", head[:4])[0]
        if size == 348 and len(head) >= 348:
            dims = struct.unpack(order + "8h", head[40:56])
            bitpix = struct.unpack(order + "h", head[72:74])[0]
            offset = struct.unpack(order + "f", head[108:112])[0]
        elif size == 540 and len(head) >= 540:
            bitpix = struct.unpack(order + "h", head[14:16])[0]
            dims = struct.unpack(order + "8q", head[16:80])
            offset = struct.unpack(order + "q", head[168:176])[0]
        else:
            continue
        if not 1 <= dims[0] <= 7 or bitpix <= 0 or any(d < 0 for d in dims[1:dims[0] + 1]):
            return None
        voxels = 1
        for d in dims[1:dims[0] + 1]:
            voxels *= max(d, 1)
        return int(max(offset, size)) + voxels * bitpix // 8
    return None


def _nifti_bytes_held(path):
    """The bytes of a NIfTI file, unpacked when gzipped (read through, so a damaged stream
    shows here)."""
    with open(path, "rb") as file:
        gzipped = file.read(2) == b"\x1f\x8b"
    if not gzipped:
        return path.stat().st_size
    held = 0
    with gzip.open(path, "rb") as file:
        while chunk := file.read(1 << 22):
            held += len(chunk)
    return held


def _check_nifti_length(path):
    """ITK reads a NIfTI file cut short as if its missing voxels were 0: refuse it instead."""
    try:
        needed = _nifti_bytes_needed(_head(path))
        held = _nifti_bytes_held(path) if needed is not None else None
    except (OSError, EOFError, gzip.BadGzipFile) as error:
        raise VolumeInputError(f"cannot read {path} as NIfTI: {error}") from None
    if needed is not None and held < needed:
        raise VolumeInputError(f"{path} is cut short: its header needs {needed} bytes, the file holds {held}")


def _itk_message(error):
    """ITK's one line of substance from a multi-line exception text."""
    lines = [line.strip() for line in str(error).splitlines() if line.strip()]
    for line in lines:
        if line.startswith("Description:"):
            return line[len("Description:"):].strip()
    return lines[-1] if lines else "unknown error"


def read_volume(path, kind=None):
    """The volume in a NIfTI, NRRD or MetaImage file, in the patient frame (LPS). ``kind`` as
    ``input_kind`` gives it (told from the file when None). VolumeInputError (one line) when the
    file is no readable 3-D scalar volume."""
    import numpy as np
    import SimpleITK as sitk

    path = pathlib.Path(path)
    kind = kind or input_kind(path)
    if kind not in _ITK_IO:
        raise VolumeInputError(f"{path} is a {kind} input, not a volume file")
    if kind == "nifti":
        _check_nifti_length(path)
    reader = sitk.ImageFileReader()
    reader.SetImageIO(_ITK_IO[kind])
    reader.SetFileName(str(path))
    try:
        image = reader.Execute()
    except RuntimeError as error:
        raise VolumeInputError(f"cannot read {path} as {_NAMES[kind]}: {_itk_message(error)}") from None
    if image.GetNumberOfComponentsPerPixel() != 1:
        raise VolumeInputError(f"{path} holds {image.GetNumberOfComponentsPerPixel()} values per voxel; a volume "
                               "needs one")
    size = image.GetSize()
    if image.GetDimension() == 4 and size[3] == 1:
        image = image[:, :, :, 0]
    if image.GetDimension() != 3:
        raise VolumeInputError(f"{path} is {image.GetDimension()}-D ({' x '.join(map(str, size))} voxels); a "
                               "volume needs 3 dimensions")
    direction = np.asarray(image.GetDirection(), float).reshape(3, 3)
    modality = ""
    if image.HasMetaDataKey("Modality"):   # MetaImage's own field
        modality = image.GetMetaData("Modality").strip().upper().replace("MET_", "")
    return Volume(np.asarray(_ImageVoxels(image)), tuple(image.GetSpacing()), tuple(image.GetOrigin()), direction,
                  modality, image)


class _ImageVoxels:
    """ITK's voxel buffer as an array base that keeps the image alive: a view, no copy
    (SimpleITK's own view does not hold its image)."""

    def __init__(self, image):
        import SimpleITK as sitk

        self.image = image
        self.__array_interface__ = sitk.GetArrayViewFromImage(image).__array_interface__
