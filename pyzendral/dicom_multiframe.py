"""Multi-frame DICOM files as volumes: Enhanced CT, MR and PET (and their legacy-converted forms),
where one file holds a whole volume or several (phases, echoes, diffusion weightings, stacks), and
RT Dose grids.

``multiframe_kind`` tells such a file from its header, ``frame_groups`` describes the volumes a
file holds and ``read_multiframe`` reads one of them as a ``Volume``: frames placed by their Plane
Position and Plane Orientation (per frame or shared), rescaled per frame into modality units
(HU for CT, Gy for a dose grid), float32.

Files are untrusted: the header is parsed by pydicom (pure Python), the frames are counted against
MAX_VOXELS before any is decoded, and compressed frames are decoded in a child process with time
and memory limits, so a codec's crash or hang is one line naming the file. Every refusal is a
``VolumeInputError`` whose one line names the file.
"""

from __future__ import annotations

import logging
import math
import os
import pathlib
import subprocess
import sys
from typing import Any

from .volume_files import MAX_VOXELS, Volume, VolumeInputError

__all__ = ["multiframe_kind", "frame_groups", "read_multiframe"]

logger = logging.getLogger("zendral")

# Enhanced CT, MR and PET Image Storage and their legacy-converted forms.
ENHANCED_CLASSES = {
    "1.2.840.10008.5.1.4.1.1.2.1": "Enhanced CT",
    "1.2.840.10008.5.1.4.1.1.2.2": "Legacy Converted Enhanced CT",
    "1.2.840.10008.5.1.4.1.1.4.1": "Enhanced MR",
    "1.2.840.10008.5.1.4.1.1.4.4": "Legacy Converted Enhanced MR",
    "1.2.840.10008.5.1.4.1.1.130": "Enhanced PET",
    "1.2.840.10008.5.1.4.1.1.128.1": "Legacy Converted Enhanced PET",
}
RT_DOSE_CLASS = "1.2.840.10008.5.1.4.1.1.481.2"

# Transfer syntaxes whose frames pydicom hands over without a codec.
_NATIVE_SYNTAXES = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.2"}
# The child decoding compressed frames: generous, but a bound.
_DECODE_SECONDS = 600
_DECODE_MEMORY_FACTOR = 4          # address space: this many times the decoded frames, plus a base
_DECODE_MEMORY_BASE = 2 << 30

# Dimension Index Pointers that run along the stack (the frames of one volume) ...
_SPATIAL_POINTERS = {0x00200032, 0x00209057, 0x00201041, 0x00209301}
# ... and what the others are called: (one, many).
_NOUNS = {
    0x00209128: ("phase", "phases"),            # Temporal Position Index
    0x00189153: ("phase", "phases"),            # Trigger Delay Time
    0x00209153: ("phase", "phases"),            # Nominal Cardiac Trigger Delay Time
    0x00209241: ("phase", "phases"),            # Nominal Percentage of Cardiac Phase
    0x0020930D: ("phase", "phases"),            # Temporal Position Time Offset
    0x00189074: ("phase", "phases"),            # Frame Acquisition DateTime
    0x00189151: ("phase", "phases"),            # Frame Reference DateTime
    0x00189082: ("echo", "echoes"),             # Effective Echo Time
    0x00180086: ("echo", "echoes"),             # Echo Numbers
    0x00189087: ("b-value", "b-values"),        # Diffusion b-value
    0x00189089: ("direction", "diffusion directions"),   # Diffusion Gradient Orientation
    0x00209056: ("stack", "stacks"),            # Stack ID
}
_OTHER = ("volume", "volumes")

# As the series loader takes a stack: frames this close along the normal share a position, a stack
# within this fraction of its mean gap of an even grid is regular, and a shear below this is rounding.
_SAME_POSITION = 1e-3       # mm
_REGULAR_TOLERANCE = 0.1
_SMALLEST_TILT = 0.01       # degrees


class _Bad(Exception):
    """What is wrong with a file, said without its name."""


# --- headers --------------------------------------------------------------------------

def _read_header(path):
    import pydicom
    from pydicom.errors import InvalidDicomError

    try:
        return pydicom.dcmread(os.fspath(path), stop_before_pixels=True)
    except InvalidDicomError:
        raise _Bad("is no DICOM file") from None
    except OSError as error:
        if error.errno is None:   # pydicom's own OSError for a file that ends inside an element: its text is no line
            raise _Bad(f"has a damaged header ({type(error).__name__})") from None
        raise _Bad(f"cannot be read: {error.strerror or error}") from None
    except Exception as error:   # pydicom's parser on a damaged file: struct, value and index errors
        raise _Bad(f"has a damaged header ({type(error).__name__})") from None


def _sop_class(dataset):
    uid = dataset.get("SOPClassUID")
    if uid is None and getattr(dataset, "file_meta", None) is not None:
        uid = dataset.file_meta.get("MediaStorageSOPClassUID")
    return str(uid).strip() if uid is not None else ""


def multiframe_kind(dataset_or_path: Any) -> str | None:
    """ "ENHANCED" for an Enhanced CT, MR or PET file (or a legacy-converted one), "RTDOSE" for an RT
    Dose file, None for anything else (a classic slice, another object, no DICOM, unreadable).
    Takes a pydicom Dataset or a path; reads the header only."""
    dataset = dataset_or_path
    if isinstance(dataset_or_path, (str, os.PathLike)):
        import pydicom

        try:
            dataset = pydicom.dcmread(os.fspath(dataset_or_path), stop_before_pixels=True,
                                      specific_tags=["SOPClassUID"])
        except Exception:   # no DICOM, unreadable or damaged: not a multi-frame volume we can tell
            return None
    try:
        uid = _sop_class(dataset)
    except Exception:
        return None
    if uid in ENHANCED_CLASSES:
        return "ENHANCED"
    if uid == RT_DOSE_CLASS:
        return "RTDOSE"
    return None


def _numbers(value, count, what):
    """``count`` finite floats from a DICOM value (a multi-value or one number)."""
    if value is None:
        raise _Bad(f"has no {what}")
    many = hasattr(value, "__iter__") and not isinstance(value, (str, bytes))
    try:
        values = [float(v) for v in (value if many else [value])]
    except (TypeError, ValueError):
        raise _Bad(f"has a {what} that is no list of numbers") from None
    if len(values) != count or not all(math.isfinite(v) for v in values):
        raise _Bad(f"has a {what} of {len(values)} values (expected {count} finite numbers)")
    return values


def _first_item(dataset, keyword):
    try:
        sequence = dataset.get(keyword) if dataset is not None else None
    except Exception:
        raise _Bad(f"has a damaged {keyword}") from None
    if sequence is None:
        return None
    try:
        return sequence[0] if len(sequence) else None
    except TypeError:
        raise _Bad(f"has a damaged {keyword}") from None


def _grouped(frame, shared, sequence, keyword):
    """An attribute of a functional group: the frame's own, else the shared one, else None."""
    for where in (frame, shared):
        item = _first_item(where, sequence)
        if item is not None and keyword in item:
            return item.get(keyword)
    return None


def _whole_number(dataset, keyword, low=1, high=1 << 31):
    value = dataset.get(keyword)
    try:
        number = int(value)
    except (TypeError, ValueError):
        raise _Bad(f"has no valid {keyword} ({value!r})") from None
    if not low <= number <= high:
        raise _Bad(f"has {keyword} {number}, outside {low} to {high}")
    return number


class _Frames:
    """Each frame's placement, rescale and group key, as the header gives them."""

    def __init__(self, dataset, kind):
        self.kind = kind
        self.rows = _whole_number(dataset, "Rows", 1, 65535)
        self.columns = _whole_number(dataset, "Columns", 1, 65535)
        self.count = _whole_number(dataset, "NumberOfFrames") if "NumberOfFrames" in dataset else 1
        samples = int(dataset.get("SamplesPerPixel", 1) or 1)
        if samples != 1:
            raise _Bad(f"holds colour frames ({samples} samples per pixel); only grey-scale volumes are read")
        self.photometric = str(dataset.get("PhotometricInterpretation", "MONOCHROME2")).strip().upper()
        self.padding = _padding(dataset)
        self.modality = str(dataset.get("Modality", "") or "").strip().upper()
        if kind == "RTDOSE":
            self._dose(dataset)
        else:
            self._enhanced(dataset)

    def _dose(self, dataset):
        self.modality = "RTDOSE"
        origin = _numbers(dataset.get("ImagePositionPatient"), 3, "Image Position (Patient)")
        orientation = _numbers(dataset.get("ImageOrientationPatient"), 6, "Image Orientation (Patient)")
        spacing = _numbers(dataset.get("PixelSpacing"), 2, "Pixel Spacing")
        offsets = dataset.get("GridFrameOffsetVector")
        if self.count == 1 and offsets is None:
            offsets = [0.0]
        offsets = _numbers(offsets, self.count, "Grid Frame Offset Vector (one offset per frame)")
        scaling = _numbers(dataset.get("DoseGridScaling", 1.0), 1, "Dose Grid Scaling")[0]
        row, column, normal = _axes(orientation)
        # Offsets run along the normal from the first frame, which lies at Image Position (Patient):
        # relative ones start at 0, absolute ones (axial grids) at its z; both are offset - first.
        self.positions = [[o + (d - offsets[0]) * n for o, n in zip(origin, normal)] for d in offsets]
        self.orientations = [orientation] * self.count
        self.spacings = [spacing] * self.count
        self.rescales = [(scaling, 0.0)] * self.count
        self.keys = [()] * self.count
        self.axes = []
        self.thickness = dataset.get("SliceThickness")

    def _enhanced(self, dataset):
        frames = dataset.get("PerFrameFunctionalGroupsSequence")
        shared = _first_item(dataset, "SharedFunctionalGroupsSequence")
        if frames is None or len(frames) != self.count:
            raise _Bad(f"has {0 if frames is None else len(frames)} Per-frame Functional Groups for its "
                       f"{self.count} frames")
        top_orientation = dataset.get("ImageOrientationPatient")
        top_spacing = dataset.get("PixelSpacing")
        top_rescale = (dataset.get("RescaleSlope"), dataset.get("RescaleIntercept"))
        self.positions, self.orientations, self.spacings, self.rescales = [], [], [], []
        thickness = None
        for number, frame in enumerate(frames, 1):
            position = _grouped(frame, shared, "PlanePositionSequence", "ImagePositionPatient")
            if position is None:
                raise _Bad(f"gives frame {number} no Plane Position (Patient)")
            self.positions.append(_numbers(position, 3, f"Image Position (Patient) in frame {number}"))
            orientation = _grouped(frame, shared, "PlaneOrientationSequence", "ImageOrientationPatient")
            orientation = orientation if orientation is not None else top_orientation
            if orientation is None:
                raise _Bad(f"gives frame {number} no Plane Orientation (Patient)")
            self.orientations.append(_numbers(orientation, 6, f"Image Orientation (Patient) in frame {number}"))
            spacing = _grouped(frame, shared, "PixelMeasuresSequence", "PixelSpacing")
            spacing = spacing if spacing is not None else top_spacing
            if spacing is None:
                raise _Bad(f"gives frame {number} no Pixel Spacing")
            self.spacings.append(_numbers(spacing, 2, f"Pixel Spacing in frame {number}"))
            slope = _grouped(frame, shared, "PixelValueTransformationSequence", "RescaleSlope")
            intercept = _grouped(frame, shared, "PixelValueTransformationSequence", "RescaleIntercept")
            slope = slope if slope is not None else top_rescale[0]
            intercept = intercept if intercept is not None else top_rescale[1]
            self.rescales.append((_numbers(slope if slope not in (None, "") else 1.0, 1, "Rescale Slope")[0],
                                  _numbers(intercept if intercept not in (None, "") else 0.0, 1,
                                           "Rescale Intercept")[0]))
            if thickness is None:
                thickness = _grouped(frame, shared, "PixelMeasuresSequence", "SpacingBetweenSlices") or \
                    _grouped(frame, shared, "PixelMeasuresSequence", "SliceThickness")
        self.thickness = thickness
        self.axes, self.keys = _group_axes(dataset, frames, shared)


def _axes(orientation):
    """The unit row and column directions and their normal, as the series loader makes them: the
    column made orthogonal to the row (stored cosines are rounded); refused when they are no pair."""
    row, column = orientation[:3], orientation[3:]
    row_length, column_length = math.sqrt(sum(v * v for v in row)), math.sqrt(sum(v * v for v in column))
    if row_length < 1e-6 or column_length < 1e-6:
        raise _Bad("has an Image Orientation (Patient) with a zero direction")
    row = [v / row_length for v in row]
    column = [v / column_length for v in column]
    along = sum(a * b for a, b in zip(row, column))
    if abs(along) > 1e-3:
        raise _Bad("has an Image Orientation (Patient) whose row and column directions are not orthogonal")
    column = _unit([c - along * r for c, r in zip(column, row)])
    normal = _unit([row[1] * column[2] - row[2] * column[1], row[2] * column[0] - row[0] * column[2],
                    row[0] * column[1] - row[1] * column[0]])
    return row, column, normal


def _unit(vector):
    size = math.sqrt(sum(v * v for v in vector))
    return [v / size for v in vector]


def _padding(dataset):
    """(low, high) of the stored values that are padding, or None."""
    value = dataset.get("PixelPaddingValue")
    if value is None:
        return None
    signed = int(dataset.get("PixelRepresentation", 0) or 0) == 1

    def number(raw):
        if isinstance(raw, (bytes, bytearray)):   # VR not resolved: the pixel representation decides
            if len(raw) < 2:
                raise _Bad("has a damaged Pixel Padding Value")
            return int.from_bytes(bytes(raw[:2]), "little", signed=signed)
        try:
            return int(raw)
        except (TypeError, ValueError):
            raise _Bad(f"has a Pixel Padding Value that is no whole number ({raw!r})") from None

    low = number(value)
    limit = dataset.get("PixelPaddingRangeLimit")
    high = low if limit is None else number(limit)
    return (min(low, high), max(low, high))


# --- frame groups ---------------------------------------------------------------------

def _sort_key(value):
    if value is None:
        return (0, 0.0, "")
    try:
        return (1, float(value), "")
    except (TypeError, ValueError):
        return (2, 0.0, str(value))


def _plain(value):
    """A hashable form of a DICOM value."""
    if value is None:
        return None
    if isinstance(value, (str, bytes, int, float)):
        return value
    try:
        return tuple(_plain(v) for v in value)
    except TypeError:
        return str(value)


def _content(frame, keyword):
    item = _first_item(frame, "FrameContentSequence")
    return None if item is None else _plain(item.get(keyword))


def _group_axes(dataset, frames, shared):
    """The axes that split the frames into volumes, [(one, many, value of each frame)], and each frame's
    key (a tuple, one value per axis)."""
    candidates = []
    pointers = []
    for item in dataset.get("DimensionIndexSequence") or []:
        try:
            pointers.append(int(item.get("DimensionIndexPointer")))
        except (TypeError, ValueError):
            pointers = []
            break
    indices = [_content(frame, "DimensionIndexValues") for frame in frames]
    indices = [(v,) if isinstance(v, int) else v for v in indices]
    if pointers and all(isinstance(v, tuple) and len(v) == len(pointers) for v in indices):
        for axis, pointer in enumerate(pointers):
            if pointer not in _SPATIAL_POINTERS:
                one, many = _NOUNS.get(pointer, _OTHER)
                candidates.append((one, many, [v[axis] for v in indices]))
    known = {one for one, _, _ in candidates}
    for keyword, noun in (("StackID", _NOUNS[0x00209056]), ("TemporalPositionIndex", _NOUNS[0x00209128])):
        if noun[0] not in known:
            candidates.append((*noun, [_content(frame, keyword) for frame in frames]))
    axes = [axis for axis in candidates if len(set(axis[2])) > 1]
    return axes, [tuple(axis[2][k] for axis in axes) for k in range(len(frames))]


def _refine(frames, dataset, shared):
    """Frames at repeated positions that their dimensions do not tell apart: split them further by
    echo time, diffusion weighting and cardiac trigger delay where those differ."""
    per_frame = dataset.get("PerFrameFunctionalGroupsSequence") or []
    extra = []
    for one, many, sequence, keyword, inner in (
            ("echo", "echoes", "MREchoSequence", "EffectiveEchoTime", None),
            ("b-value", "b-values", "MRDiffusionSequence", "DiffusionBValue", None),
            ("direction", "diffusion directions", "MRDiffusionSequence", "DiffusionGradientDirectionSequence",
             "DiffusionGradientOrientation"),
            ("phase", "phases", "CardiacSynchronizationSequence", "NominalCardiacTriggerDelayTime", None)):
        values = []
        for frame in per_frame:
            if inner is None:
                value = _grouped(frame, shared, sequence, keyword)
            else:   # a direction per frame, inside the frame's diffusion item
                item = _first_item(_first_item(frame, sequence), keyword)
                value = None if item is None else item.get(inner)
            values.append(_plain(value))
        if len(set(values)) > 1 and one not in {axis[0] for axis in frames.axes}:
            extra.append((one, many, values))
    if extra:
        frames.axes = frames.axes + extra
        frames.keys = [key + tuple(axis[2][k] for axis in extra) for k, key in enumerate(frames.keys)]


def _split(frames):
    """The groups in order, each [(key, frame indices)]."""
    groups = {}
    for index, key in enumerate(frames.keys):
        groups.setdefault(key, []).append(index)
    return sorted(groups.items(), key=lambda item: tuple(_sort_key(v) for v in item[0]))


def _repeats_positions(frames, groups):
    for _, members in groups:
        seen = set()
        for index in members:
            place = tuple(round(v, 3) for v in frames.positions[index])
            if place in seen:
                return True
            seen.add(place)
    return False


def _description(frames, key, members):
    if not frames.axes:
        return f"{len(members)} frames"
    words = []
    for axis, value in zip(frames.axes, key):
        values = sorted(set(axis[2]), key=_sort_key)
        words.append(f"{axis[0]} {values.index(value) + 1} of {len(values)}")
    return ", ".join(words)


def _load(path):
    """(header, frames, groups) of a multi-frame file, or a refusal."""
    dataset = _read_header(path)
    try:
        kind = multiframe_kind(dataset)
        if kind is None:
            uid = _sop_class(dataset)
            raise _Bad(f"is no Enhanced CT, MR or PET image nor an RT Dose (SOP class {_shown(uid) or 'not given'})")
        frames = _Frames(dataset, kind)
        groups = _split(frames)
        if kind == "ENHANCED" and _repeats_positions(frames, groups):
            _refine(frames, dataset, _first_item(dataset, "SharedFunctionalGroupsSequence"))
            groups = _split(frames)
    except _Bad:
        raise
    except Exception as error:   # a value pydicom cannot convert, deep in a sequence
        raise _Bad(f"has a damaged header ({type(error).__name__})") from None
    return dataset, frames, groups


_VERBS = ("is ", "has ", "gives ", "holds ", "cannot ", "stores ", "decodes ")


def _refused(path, bad):
    """The one line of a refusal: "<file> has ..." for a clause, "<file>: ..." for the rest."""
    text = str(bad)
    return VolumeInputError(f"{path} {text}" if text.startswith(_VERBS) else f"{path}: {text}")


def frame_groups(path: str | os.PathLike[str]) -> list[str]:
    """The volumes a multi-frame file holds, in ``frame_group`` order, each described in a few words
    ("phase 3 of 10", "echo 2 of 3, stack 1 of 2"; "40 frames" for a file of one volume). Frames
    group by their Dimension Index Values (those not along the stack), Stack ID and Temporal Position
    Index, and where positions still repeat by echo time, diffusion weighting and trigger delay.
    VolumeInputError (one line naming the file) for a file that is no readable multi-frame volume."""
    path = pathlib.Path(os.fspath(path))
    try:
        _, frames, groups = _load(path)
    except _Bad as bad:
        raise _refused(path, bad) from None
    return [_description(frames, key, members) for key, members in groups]


# --- one volume -----------------------------------------------------------------------

def _placement(frames, members):
    """(sorted frame indices, spacing, origin, direction) of one group, or a refusal."""
    first = frames.orientations[members[0]]
    for index in members[1:]:
        if max(abs(a - b) for a, b in zip(frames.orientations[index], first)) > 1e-3:
            raise _Bad(f"frames have different orientations (Image Orientation (Patient) of frames "
                       f"{members[0] + 1} and {index + 1})")
        if frames.spacings[index] != frames.spacings[members[0]]:
            raise _Bad(f"frames have different Pixel Spacings (frames {members[0] + 1} and {index + 1})")
    row, column, normal = _axes(first)
    depth = {k: sum(p * n for p, n in zip(frames.positions[k], normal)) for k in members}
    order = sorted(members, key=lambda k: (depth[k], k))
    depths = [depth[k] for k in order]
    row_spacing, column_spacing = frames.spacings[order[0]]
    if row_spacing <= 0 or column_spacing <= 0:
        raise _Bad(f"has a Pixel Spacing of {row_spacing:g} x {column_spacing:g} mm; both must be positive")
    origin = frames.positions[order[0]]
    if len(order) == 1:
        thickness = None
        try:
            thickness = float(frames.thickness) if frames.thickness is not None else None
        except (TypeError, ValueError):
            pass
        step = thickness if thickness and math.isfinite(thickness) and thickness > 0 else 1.0
        return order, (column_spacing, row_spacing, step), origin, [row, column, normal]
    gaps = [b - a for a, b in zip(depths, depths[1:])]
    if min(gaps) <= _SAME_POSITION:
        a, b = next((order[k], order[k + 1]) for k, gap in enumerate(gaps) if gap <= _SAME_POSITION)
        raise _Bad(f"frames {a + 1} and {b + 1} lie at the same position: frames are not evenly spaced")
    mean = (depths[-1] - depths[0]) / (len(order) - 1)
    # In-plane drift per millimetre along the normal: a tilted gantry shears the stack.
    last = frames.positions[order[-1]]
    drift = [(b - a) - (depths[-1] - depths[0]) * n for a, b, n in zip(origin, last, normal)]
    shear = [d / (depths[-1] - depths[0]) for d in drift]
    if math.degrees(math.atan(math.sqrt(sum(v * v for v in shear)))) < _SMALLEST_TILT:
        shear = [0.0, 0.0, 0.0]
    slice_step = [n + s for n, s in zip(normal, shear)]   # per millimetre along the normal
    for k, index in enumerate(order):
        expected = [o + k * mean * s for o, s in zip(origin, slice_step)]
        if math.dist(expected, frames.positions[index]) > _REGULAR_TOLERANCE * mean:
            raise _Bad(f"frames are not evenly spaced (gaps from {min(gaps):.4g} to {max(gaps):.4g} mm along the "
                       "slice normal)")
    length = math.sqrt(sum(v * v for v in slice_step))
    return order, (column_spacing, row_spacing, mean * length), origin, [row, column, _unit(slice_step)]


def _shown(uid):
    """A UID from the file as a message shows it: as it is when it is short and printable, else
    quoted, cut and with its control characters escaped (a refusal is one line)."""
    return uid if uid.isprintable() and len(uid) <= 64 else repr(uid[:64])


def _syntax_name(uid):
    try:
        from pydicom.uid import UID

        name = UID(uid).name
        return f"{name} ({uid})" if name and name != uid else _shown(uid)
    except Exception:
        return _shown(uid)


def _decoded(path, indices, dataset):
    """The stored values of the frames ``indices``, [n, rows, columns]."""
    syntax = str(getattr(dataset, "file_meta", {}).get("TransferSyntaxUID", "1.2.840.10008.1.2") or
                 "1.2.840.10008.1.2")
    if syntax in _NATIVE_SYNTAXES:
        return _native_frames(path, indices, dataset)
    return _child_decoded(path, indices, dataset, syntax)


def _native_frames(path, indices, dataset):
    """Uncompressed frames, read by pydicom after checking that the file holds all of them."""
    import numpy as np
    import pydicom

    bits = int(dataset.get("BitsAllocated", 0) or 0)
    if bits not in (8, 16, 32):
        raise _Bad(f"stores {bits} bits per pixel; 8, 16 or 32 are read")
    try:
        full = pydicom.dcmread(os.fspath(path))
        data = full.get("PixelData")
    except Exception as error:
        raise _Bad(f"has damaged pixel data ({type(error).__name__})") from None
    if data is None:
        raise _Bad("holds no Pixel Data")
    frames = int(full.get("NumberOfFrames", 1) or 1)
    needed = frames * int(full.Rows) * int(full.Columns) * bits // 8
    if len(data) < needed:
        raise _Bad(f"is cut short: its pixel data hold {len(data)} bytes, its {frames} frames need {needed}")
    try:
        array = full.pixel_array
    except Exception as error:
        raise _Bad(f"has pixel data pydicom cannot read ({type(error).__name__})") from None
    # pydicom hands over whole frames beyond NumberOfFrames where the pixel data hold more: left out.
    array = np.asarray(array).reshape(-1, int(full.Rows), int(full.Columns))[:frames]
    return array[list(indices)]


_CHILD = """
import sys
try:
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (int(sys.argv[4]),) * 2)
except (ImportError, ValueError, OSError):
    pass
import numpy as np
from pydicom.pixels import iter_pixels
path, out = sys.argv[1], sys.argv[2]
indices = [int(v) for v in sys.argv[3].split(",")]
frames = np.stack(list(iter_pixels(path, indices=indices)))
np.save(out, frames, allow_pickle=False)
"""


def _child_decoded(path, indices, dataset, syntax):
    """Compressed frames, decoded by pydicom's installed codecs in a child process with a time and a
    memory limit: a codec's crash or hang is a refusal, never the end of this process."""
    import tempfile

    import numpy as np

    from pydicom.pixels.decoders.base import get_decoder

    try:
        decoder = get_decoder(syntax)
        available = decoder.is_available
    except Exception:
        available = False
    if not available:
        raise _Bad(f"holds pixel data compressed as {_syntax_name(syntax)}, which no installed decoder reads")
    bits = int(dataset.get("BitsAllocated", 16) or 16)
    decoded_bytes = len(indices) * int(dataset.Rows) * int(dataset.Columns) * max(bits, 8) // 8
    limit = _DECODE_MEMORY_BASE + _DECODE_MEMORY_FACTOR * decoded_bytes
    with tempfile.TemporaryDirectory(prefix="zendral-frames-") as folder:
        out = os.path.join(folder, "frames.npy")
        try:
            result = subprocess.run([sys.executable, "-c", _CHILD, os.fspath(path), out,
                                     ",".join(str(k) for k in indices), str(limit)], capture_output=True,
                                    timeout=_DECODE_SECONDS)
        except subprocess.TimeoutExpired:
            raise _Bad(f"holds {_syntax_name(syntax)} frames whose decoding took over {_DECODE_SECONDS} s") \
                from None
        if result.returncode != 0 or not os.path.isfile(out):
            raise _Bad(f"holds {_syntax_name(syntax)} frames that cannot be decoded (damaged or cut short)")
        try:
            frames = np.load(out, allow_pickle=False)
        except (OSError, ValueError):
            raise _Bad(f"holds {_syntax_name(syntax)} frames that cannot be decoded") from None
    if frames.shape != (len(indices), int(dataset.Rows), int(dataset.Columns)):
        raise _Bad(f"decodes to frames of shape {frames.shape[1:]}, not its {dataset.Rows} x {dataset.Columns}")
    return frames


def _values(frames, order, stored):
    """Stored values into modality units, float32: each frame's own rescale, MONOCHROME1 turned so
    that larger is brighter, padding set to the lowest value of the rest (air)."""
    import numpy as np

    result = np.empty(stored.shape, np.float32)
    padded = None
    if frames.padding is not None:
        low, high = frames.padding
        padded = (stored >= low) & (stored <= high)
    for k, index in enumerate(order):
        slope, intercept = frames.rescales[index]
        result[k] = stored[k].astype(np.float64) * slope + intercept
    if padded is not None and padded.all():
        result[:] = 0.0
        return result
    valid = result if padded is None or not padded.any() else result[~padded]
    if frames.photometric == "MONOCHROME1":
        lowest, highest = float(valid.min()), float(valid.max())
        np.subtract(np.float32(lowest + highest), result, out=result)
        valid = result if padded is None or not padded.any() else result[~padded]
    if padded is not None and padded.any():
        result[padded] = valid.min()
    return result


def read_multiframe(path: str | os.PathLike[str], frame_group: int = 0) -> Volume:
    """Volume ``frame_group`` (0 first, in ``frame_groups`` order) of an Enhanced CT, MR or PET file or
    an RT Dose file, in the patient frame (LPS, mm), float32 in modality units (HU for CT, Gy for a
    dose). Where the file holds several volumes, one Info record on the ``zendral`` logger says so.

    Raises
    ------
    VolumeInputError
        One line naming the file: no multi-frame volume, a damaged header, frames not evenly spaced or
        not alike, pixel data cut short or compressed beyond the installed decoders, ``frame_group``
        out of range.
    """
    import numpy as np

    path = pathlib.Path(os.fspath(path))
    try:
        dataset, frames, groups = _load(path)
        if isinstance(frame_group, bool) or not isinstance(frame_group, (int, np.integer)) or \
                not 0 <= frame_group < len(groups):
            raise _Bad(f"holds {len(groups)} volume{'s' if len(groups) != 1 else ''}: frame_group must be "
                       f"0{f' to {len(groups) - 1}' if len(groups) > 1 else ''}, got {frame_group!r}")
        key, members = groups[int(frame_group)]
        order, spacing, origin, axes = _placement(frames, members)
        voxels = len(order) * frames.rows * frames.columns
        if voxels > MAX_VOXELS:
            raise _Bad(f"has {len(order)} frames of {frames.rows} x {frames.columns} = {voxels} voxels, more than "
                       f"the {MAX_VOXELS} a volume may have")
        stored = _decoded(path, order, dataset)
        array = _values(frames, order, stored)
    except _Bad as bad:
        raise _refused(path, bad) from None
    except MemoryError:
        raise VolumeInputError(f"{path}: its frames need more memory than this machine can give") from None
    if len(groups) > 1:
        nouns = ", ".join(axis[1] for axis in frames.axes)
        logger.info("%s: 4-D, %d volumes (%s); showing volume %d, frame_group=N for another", path, len(groups),
                    nouns, int(frame_group) + 1)
    direction = np.array(axes, float).T   # columns: the patient directions of x, y and z
    return Volume(array, tuple(float(s) for s in spacing), tuple(float(v) for v in origin), direction,
                  frames.modality)
