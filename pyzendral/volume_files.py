"""Volumes from research formats: NIfTI (``.nii``, ``.nii.gz``, ``.hdr``/``.img`` pairs), NRRD
(``.nrrd``, ``.nhdr``) and MetaImage (``.mha``, ``.mhd``), next to DICOM folders.

Every reader hands over the same thing, a ``Volume`` (voxels ``[z, y, x]`` placed in the patient
frame, LPS mm); each format's own convention is turned into LPS as ITK turns it, so that a file
lands where ITK-based tools put it, except NIfTI, placed as its standard says (as nibabel and
dcm2niix place it). The readers live in ``volume_formats``, one module per format.

Files are untrusted: before any voxel is read, what a header promises (dimensions, voxel type,
bytes) is checked against MAX_VOXELS and the file's size; every refusal is one line naming the file
(VolumeInputError).

``input_kind`` tells the kind of an input from its content and its name, so that every command
taking a volume (``zendral render``, and a viewer later) decides the same way.
"""

import gzip
import numbers
import os
import pathlib
import struct
import zlib

from .errors import InputError
from .volume_formats import metaimage, nifti, nrrd
from .volume_formats.reading import MAX_VOXELS, _itk_message, _os_error_words, _Refused  # noqa: F401 (re-exported)
from .volume_formats.volume import Volume  # noqa: F401 (re-exported)

KINDS = ("dicom", "nifti", "nrrd", "metaimage")
_SUFFIXES = {".nii": "nifti", ".nii.gz": "nifti", ".nrrd": "nrrd", ".nhdr": "nrrd", ".mha": "metaimage",
             ".mhd": "metaimage"}
_NAMES = {"nifti": "NIfTI", "nrrd": "NRRD", "metaimage": "MetaImage"}
_READERS = {"nifti": nifti, "nrrd": nrrd, "metaimage": metaimage}
# Keys that open a MetaImage header (its first line names one of them).
_METAIMAGE_KEYS = (b"objecttype", b"ndims", b"dimsize", b"elementtype", b"elementspacing", b"comment",
                   b"objectsubtype", b"transformtype")


class VolumeInputError(InputError):   # a ValueError too
    """An input that is no readable volume; the message is one line saying what is wrong."""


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
        except (OSError, EOFError, zlib.error):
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
        header = nifti.pair_header(path)   # a pair's .img: its .hdr beside it tells
        if header is not None and header.is_file() and _content_kind(header) == "nifti":
            return "nifti"
        content = _content_kind(path)
    except OSError as error:
        raise VolumeInputError(f"cannot read {path}: {error.strerror or error}") from None
    if header is not None and content is None:
        raise VolumeInputError(f"{path} is no volume file alone, and no NIfTI header {header.name} lies beside it")
    by_name, suffix = _suffix_kind(path)
    if content == "dicom-file":
        raise VolumeInputError(f"{path} is a single DICOM file: give the folder of its series")
    if content is None:
        if by_name is not None:
            raise VolumeInputError(f"{path} ends in {suffix} but is no {_NAMES[by_name]} file (its header is not "
                                   "one)")
        raise VolumeInputError(f"{path} is not a volume this program reads: a DICOM folder, NIfTI (.nii, .nii.gz, "
                               ".hdr/.img), NRRD (.nrrd, .nhdr) or MetaImage (.mha, .mhd)")
    if by_name is not None and by_name != content:
        raise VolumeInputError(f"{path} ends in {suffix} but holds a {_NAMES[content]} header")
    return content


def _refusal_line(path, kind, refusal):
    text = str(refusal)
    if text.startswith("it "):   # "F is 4-D (...)", "F holds 3 values per voxel", "F is cut short: ..."
        return f"{path} {text[3:]}"
    return f"cannot read {path} as {_NAMES[kind]}: {text}"


def read_volume(path, kind=None, frame_group=0):
    """The volume in a NIfTI, NRRD or MetaImage file, in the patient frame (LPS). ``kind`` as
    ``input_kind`` gives it (told from the file when None); ``frame_group`` picks one volume of a
    4-D NIfTI file (0, the first). VolumeInputError (one line naming the file) when the file is no
    readable 3-D scalar volume: what its header promises (dimensions, voxel type, bytes) is checked
    against MAX_VOXELS and the file's size before any voxel is read."""
    path = pathlib.Path(path)
    if not (isinstance(frame_group, numbers.Integral) and not isinstance(frame_group, bool) and frame_group >= 0):
        raise VolumeInputError(f"frame_group must be a whole number from 0, got {frame_group!r}")
    kind = kind or input_kind(path)
    if kind not in _NAMES:
        raise VolumeInputError(f"{path} is a {kind} input, not a volume file")
    try:
        if kind == "nifti":
            return nifti.read(path, frame_group=frame_group)
        volume = _READERS[kind].read(path)
    except _Refused as refusal:
        raise VolumeInputError(_refusal_line(path, kind, refusal)) from None
    except OSError as error:
        raise VolumeInputError(f"cannot read {path}: {_os_error_words(error)}") from None
    if frame_group:
        raise VolumeInputError(f"{path} holds 1 volume: frame_group {frame_group} is beyond it (0 only)")
    return volume
