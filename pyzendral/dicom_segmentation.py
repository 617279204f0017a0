"""DICOM segmentations as label volumes: Segmentation objects (SEG: binary, fractional and label map)
and RT Structure Sets (RTSTRUCT), read with pydicom.

A SEG carries a grid of its own: its frames are placed by their Plane Position and stacked along the
normal of their Plane Orientation, so ``read_seg`` hands over a ``Volume`` that ``labels.on_grid``
resamples like any label file. An RT Structure Set carries outlines in the patient frame only;
``rasterise_structures`` draws them onto the slices of a given grid.

Segments come as ``(number, name, (r, g, b) 0-255 or None)``. Files are untrusted: what a header
promises is checked against the bytes present and MAX_VOXELS before any voxel is unpacked, and
every refusal is one ``VolumeInputError`` line naming the file.
"""

import logging
import math
import pathlib
import warnings

from .volume_files import MAX_VOXELS, Volume, VolumeInputError, _os_error_words

SEG_CLASSES = ("1.2.840.10008.5.1.4.1.1.66.4",   # Segmentation
               "1.2.840.10008.5.1.4.1.1.66.7")   # Label Map Segmentation
RTSTRUCT_CLASS = "1.2.840.10008.5.1.4.1.1.481.3"
# Frames are unpacked here; compressed ones would need a codec library on untrusted bytes.
_UNCOMPRESSED = {"1.2.840.10008.1.2": "<", "1.2.840.10008.1.2.1": "<", "1.2.840.10008.1.2.1.99": "<",
                 "1.2.840.10008.1.2.2": ">"}
_SEG = "a DICOM SEG"
_RTSTRUCT = "an RT Structure Set"
# Positions are decimal strings of at most 16 characters: planes closer than this are one plane.
_SAME_PLANE_MM = 1e-2
# Frames off their slice or beside the grid by more than this fraction of a voxel do not stack.
_GRID_TOLERANCE = 0.05

_log = logging.getLogger("zendral")


class _Damaged(Exception):
    """What is wrong with the file, in words that follow "cannot read F as a ...: "."""


def is_segmentation_file(path):
    """"SEG" or "RTSTRUCT" for a DICOM file holding one (told by its SOP Class UID, else its
    Modality, from the header alone), None for anything else, unreadable files included."""
    try:
        path = pathlib.Path(path)
        if not path.is_file():
            return None
        with open(path, "rb") as file:
            if file.read(132)[128:132] != b"DICM":
                return None
        import pydicom

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ds = pydicom.dcmread(path, stop_before_pixels=True, specific_tags=["SOPClassUID", "Modality"])
            return _kind(ds)[0]
    except Exception:   # pydicom meets damaged headers with many kinds of exception: none is ours to pass on
        return None


def read_seg(path):
    """(Volume of integer labels on the SEG's own grid, segments) from a DICOM SEG.

    Binary, fractional (a voxel belongs to a segment where its value is at least half the
    MaximumFractionalValue) and label-map segmentations with uncompressed frames. The frames are
    placed by their Plane Position along the normal of the Plane Orientation; frames of different
    segments at one position merge into one label grid, and where segments overlap the later segment
    number wins. The grid spans the frames present (empty frames are often left out of a SEG)."""
    path = pathlib.Path(path)
    ds = _dataset(path, _SEG, stop_before_pixels=False)
    return _refusing(path, _SEG, _seg_volume, ds)


def rasterise_structures(path, grid):
    """(integer label array on ``grid``'s shape, segments) from an RT Structure Set.

    Each ROI's CLOSED_PLANAR contours are drawn onto the slice of ``grid`` (a Volume) nearest to
    their plane, voxel centres inside; the contours of one ROI on one plane combine by the even-odd
    rule, so a contour inside another is a hole. Where several planes of an ROI fall to one slice
    the nearest is drawn. ROIs are drawn in ascending ROI number, so where they overlap the later
    number wins. Contours on no slice of the grid (beyond half a slice, or across slices) are left
    out with one warning per ROI on the "zendral" logger."""
    import numpy as np

    from .labels import _check_grid

    _check_grid(grid, "the volume")
    path = pathlib.Path(path)
    ds = _dataset(path, _RTSTRUCT, stop_before_pixels=False)
    shape = np.asarray(grid.array).shape
    if len(shape) != 3:
        raise VolumeInputError(f"the volume must be 3-D to draw {path} on, got shape {shape}")
    return _refusing(path, _RTSTRUCT, _rasterise, ds, path, grid, shape)


def segments(path):
    """The segments of a SEG or RT Structure Set: [(number, name, (r, g, b) 0-255 or None)],
    read from the header alone. VolumeInputError for any other file."""
    path = pathlib.Path(path)
    kind = is_segmentation_file(path)
    if kind is None:
        raise VolumeInputError(f"{path} is neither a DICOM SEG nor an RT Structure Set")
    what = _SEG if kind == "SEG" else _RTSTRUCT
    ds = _dataset(path, what, stop_before_pixels=True)
    return _refusing(path, what, _seg_segments if kind == "SEG" else _roi_segments, ds)


def cielab_to_rgb(lab):
    """sRGB (r, g, b) 0-255 of a DICOM-scaled CIELab value (L* 0..100 and a*, b* -128..127 scaled
    onto 0..65535), under the D65 white point; colours outside sRGB are clipped."""
    l_star = lab[0] * 100.0 / 65535.0
    a_star = lab[1] * 255.0 / 65535.0 - 128.0
    b_star = lab[2] * 255.0 / 65535.0 - 128.0
    fy = (l_star + 16.0) / 116.0
    fx, fz = fy + a_star / 500.0, fy - b_star / 200.0
    delta = 6.0 / 29.0

    def f_inverse(t):
        return t ** 3 if t > delta else 3 * delta ** 2 * (t - 4.0 / 29.0)

    x, y, z = 0.95047 * f_inverse(fx), f_inverse(fy), 1.08883 * f_inverse(fz)
    linear = (3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
              -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
              0.0556434 * x - 0.2040259 * y + 1.0572252 * z)
    rgb = []
    for c in linear:
        c = min(max(c, 0.0), 1.0)
        c = 12.92 * c if c <= 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
        rgb.append(int(round(255 * min(max(c, 0.0), 1.0))))
    return tuple(rgb)


# --- reading -------------------------------------------------------------------------------------

def _dataset(path, what, stop_before_pixels):
    import pydicom
    from pydicom.errors import InvalidDicomError

    if not path.is_file():
        raise VolumeInputError(f"{what} not found: {path}" if not path.exists() else f"{path} is not a file")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            ds = pydicom.dcmread(path, stop_before_pixels=stop_before_pixels)
    except InvalidDicomError:
        raise VolumeInputError(f"{path} is no DICOM file (it lacks the DICM marker)") from None
    except OSError as error:
        if error.errno is None:   # pydicom's own word for a file that ends inside an element
            raise VolumeInputError(f"cannot read {path} as {what}: its DICOM header is damaged") from None
        raise VolumeInputError(f"cannot read {path}: {_os_error_words(error)}") from None
    except Exception:   # pydicom's many ways of failing on a damaged header
        raise VolumeInputError(f"cannot read {path} as {what}: its DICOM header is damaged") from None
    kind, sop_class = _kind(ds)
    if kind != ("SEG" if what == _SEG else "RTSTRUCT"):
        raise VolumeInputError(f"{path} is not {what} (its SOP class is {_shown(sop_class) or 'missing'})")
    return ds


def _kind(ds):
    """("SEG", "RTSTRUCT" or None, the SOP Class UID) of a dataset: by its SOP class, by its
    Modality where it names none."""
    sop_class = _text(ds, "SOPClassUID") or _text(ds.file_meta, "MediaStorageSOPClassUID")
    if sop_class in SEG_CLASSES:
        return "SEG", sop_class
    if sop_class == RTSTRUCT_CLASS:
        return "RTSTRUCT", sop_class
    modality = _text(ds, "Modality").upper()
    return (modality if not sop_class and modality in ("SEG", "RTSTRUCT") else None), sop_class


def _refusing(path, what, reader, *arguments):
    """reader(*arguments), every failure on the file's content turned into one line."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return reader(*arguments)
    except _Damaged as damage:
        raise VolumeInputError(f"cannot read {path} as {what}: {damage}") from None
    except VolumeInputError:
        raise
    except MemoryError:
        raise VolumeInputError(f"cannot read {path} as {what}: it needs more memory than there is") from None
    # pydicom parses sequences and converts values on access, failing on damage in ways of its own
    # (OSError, struct.error, its BytesLengthException, ValueError, ...): none of their text is for the user.
    except Exception:
        raise VolumeInputError(f"cannot read {path} as {what}: its DICOM header is damaged") from None


def _text(ds, keyword):
    try:
        return str(ds.get(keyword) or "").strip()
    except Exception:
        return ""


def _shown(text):
    """Text from the file as a message shows it: as it is when it is short and printable, else
    quoted, cut and with its control characters escaped (a refusal is one line)."""
    return text if text.isprintable() and len(text) <= 64 else repr(text[:64])


def _value(ds, keyword, where=""):
    try:
        value = ds.get(keyword)
    except Exception:
        raise _Damaged(f"its {keyword}{where} cannot be read") from None
    if value is None or (isinstance(value, (str, bytes)) and not value.strip()):
        raise _Damaged(f"it has no {keyword}{where}")
    return value


def _numbers(ds, keyword, count, where=""):
    value = _value(ds, keyword, where)
    values = list(value) if isinstance(value, (list, tuple)) or hasattr(value, "__iter__") and \
        not isinstance(value, (str, bytes)) else [value]
    try:
        numbers = [float(v) for v in values]
    except (TypeError, ValueError):
        numbers = []
    if len(numbers) != count or not all(math.isfinite(n) for n in numbers):
        raise _Damaged(f"its {keyword}{where} is not {count} finite number{'s' if count > 1 else ''}")
    return numbers


def _whole(ds, keyword, low=1, high=None, where="", default=None):
    if default is not None and ds.get(keyword) is None:
        return default
    number = _numbers(ds, keyword, 1, where)[0]
    if number != int(number) or number < low or (high is not None and number > high):
        span = f"{low} .. {high}" if high is not None else f"{low} or more"
        raise _Damaged(f"its {keyword}{where} is {number:g}, not a whole number {span}")
    return int(number)


def _item(ds, keyword, where=""):
    """The first item of a sequence, or None when it is absent or empty."""
    try:
        sequence = ds.get(keyword)
    except Exception:
        raise _Damaged(f"its {keyword}{where} cannot be read") from None
    if sequence is None:
        return None
    try:
        return sequence[0] if len(sequence) else None
    except TypeError:
        raise _Damaged(f"its {keyword}{where} is no sequence") from None


def _colour(value):
    """An (r, g, b) 0-255 from up to three numbers in range, else None: a colour is a hint, not
    worth refusing a file over."""
    try:
        numbers = [int(v) for v in value]
    except (TypeError, ValueError):
        return None
    return tuple(numbers) if len(numbers) == 3 else None


def _label_dtype(top):
    import numpy as np

    return np.uint8 if top < 256 else np.uint16 if top < 65536 else np.int32


# --- SEG -------------------------------------------------------------------------------------------

def _seg_segments(ds):
    found, numbers = [], set()
    try:
        items = list(_value(ds, "SegmentSequence"))
    except TypeError:
        raise _Damaged("its SegmentSequence is no sequence") from None
    for index, item in enumerate(items):
        number = _whole(item, "SegmentNumber", 0, 65535, f" (segment item {index + 1})")
        if number in numbers:
            raise _Damaged(f"its SegmentSequence describes segment {number} twice")
        numbers.add(number)
        lab = item.get("RecommendedDisplayCIELabValue")
        colour = None
        if lab is not None:
            try:
                lab = [int(v) for v in lab]
                colour = cielab_to_rgb(lab) if len(lab) == 3 and all(0 <= v <= 65535 for v in lab) else None
            except (TypeError, ValueError):
                colour = None
        if number:   # 0 is a label map's background
            found.append((number, _text(item, "SegmentLabel"), colour))
    if not found:
        raise _Damaged("its SegmentSequence describes no segment")
    return sorted(found)


def _seg_volume(ds):
    import numpy as np

    found = _seg_segments(ds)
    numbers = {number for number, _, _ in found}
    kind = _text(ds, "SegmentationType").upper()
    if kind not in ("BINARY", "FRACTIONAL", "LABELMAP"):
        raise _Damaged(f"its SegmentationType is {_shown(kind) or 'missing'}, not BINARY, FRACTIONAL or LABELMAP")
    syntax = str(ds.file_meta.get("TransferSyntaxUID") or "")
    if syntax not in _UNCOMPRESSED:
        name = _shown(getattr(ds.file_meta.TransferSyntaxUID, "name", syntax)) if syntax else "none"
        raise _Damaged(f"its frames are compressed ({name}); SEG frames are read uncompressed only")
    rows, columns = _whole(ds, "Rows"), _whole(ds, "Columns")
    frames = _whole(ds, "NumberOfFrames", default=1)
    if _whole(ds, "SamplesPerPixel", default=1) != 1:
        raise _Damaged("it holds more than one sample per pixel")
    bits = _whole(ds, "BitsAllocated")
    allowed = {"BINARY": (1,), "FRACTIONAL": (8,), "LABELMAP": (8, 16)}[kind]
    if bits not in allowed:
        raise _Damaged(f"its BitsAllocated is {bits}, not {' or '.join(map(str, allowed))} as a {kind} "
                       "segmentation's")
    count = rows * columns * frames
    if count > MAX_VOXELS:
        raise _Damaged(f"its header promises {frames} frames of {columns} x {rows} = {count} pixels, more than "
                       f"the {MAX_VOXELS} a volume may have")
    data = _value(ds, "PixelData")
    need = (count * bits + 7) // 8
    if len(data) < need:
        raise _Damaged(f"its pixel data is cut short ({len(data)} of {need} bytes)")
    if bits == 1:   # frames are packed end to end, the first pixel in the lowest bit
        pixels = np.unpackbits(np.frombuffer(data, np.uint8, need), bitorder="little")[:count].view(bool)
    else:
        pixels = np.frombuffer(data, np.dtype(f"{_UNCOMPRESSED[syntax]}u{bits // 8}"), count)
    pixels = pixels.reshape(frames, rows, columns)
    if kind == "FRACTIONAL":
        top = _whole(ds, "MaximumFractionalValue", 1, 255)
        pixels = pixels.astype(np.uint16) * 2 >= top

    geometry = _frame_geometry(ds, frames, kind != "LABELMAP", numbers)
    (row_dir, col_dir, normal), (row_spacing, column_spacing), origin, step, slices, segment_of = geometry
    depth = int(slices.max()) + 1
    if rows * columns * depth > MAX_VOXELS:
        raise _Damaged(f"its frames span {depth} slices of {columns} x {rows}, more than the {MAX_VOXELS} voxels a "
                       "volume may have")
    if kind == "LABELMAP":
        top = int(pixels.max()) if pixels.size else 0
        labels = np.zeros((depth, rows, columns), _label_dtype(top))
        for frame in range(frames):
            inside = pixels[frame] != 0
            labels[slices[frame]][inside] = pixels[frame][inside]
    else:
        labels = np.zeros((depth, rows, columns), _label_dtype(max(numbers)))
        # Ascending segment number, so that the later number wins where segments overlap.
        for frame in sorted(range(frames), key=lambda f: segment_of[f]):
            labels[slices[frame]][pixels[frame]] = segment_of[frame]
    direction = np.column_stack([row_dir, col_dir, normal])
    volume = Volume(labels, (column_spacing, row_spacing, step), tuple(float(v) for v in origin), direction, "SEG")
    return volume, found


def _frame_geometry(ds, frames, by_segment, numbers):
    """((row, column, normal directions), (row, column spacing), origin, slice step, slice of each
    frame, segment of each frame) from the functional groups."""
    import numpy as np

    shared = _item(ds, "SharedFunctionalGroupsSequence")
    try:
        per_frame = list(_value(ds, "PerFrameFunctionalGroupsSequence"))
    except TypeError:
        raise _Damaged("its PerFrameFunctionalGroupsSequence is no sequence") from None
    if len(per_frame) != frames:
        raise _Damaged(f"it describes {len(per_frame)} frames in its PerFrameFunctionalGroupsSequence but holds "
                       f"{frames}")

    def group(frame_groups, keyword, where):
        for groups in (frame_groups, shared):
            if groups is not None:
                item = _item(groups, keyword, where)
                if item is not None:
                    return item
        raise _Damaged(f"it has no {keyword}{where}")

    orientation = spacing = thickness = between = None
    positions, segment_of = [], []
    for frame, groups in enumerate(per_frame):
        where = f" (frame {frame + 1})"
        cosines = _numbers(group(groups, "PlaneOrientationSequence", where), "ImageOrientationPatient", 6, where)
        measures = group(groups, "PixelMeasuresSequence", where)
        pixel_spacing = _numbers(measures, "PixelSpacing", 2, where)
        if orientation is None:
            orientation, spacing = cosines, pixel_spacing
            thickness = measures.get("SliceThickness")
            between = measures.get("SpacingBetweenSlices")
        elif not (np.allclose(cosines, orientation, atol=1e-4) and np.allclose(pixel_spacing, spacing, rtol=1e-4)):
            raise _Damaged(f"its frames are not all of one orientation and pixel spacing (frame {frame + 1} "
                           "differs)")
        positions.append(_numbers(group(groups, "PlanePositionSequence", where), "ImagePositionPatient", 3, where))
        if by_segment:
            number = _whole(group(groups, "SegmentIdentificationSequence", where), "ReferencedSegmentNumber", 1,
                            65535, where)
            if number not in numbers:
                raise _Damaged(f"frame {frame + 1} refers to segment {number}, which its SegmentSequence does not "
                               "describe")
            segment_of.append(number)

    row_dir, col_dir = np.asarray(orientation[:3]), np.asarray(orientation[3:])
    if not (abs(np.linalg.norm(row_dir) - 1) < 1e-3 and abs(np.linalg.norm(col_dir) - 1) < 1e-3
            and abs(row_dir @ col_dir) < 1e-3):
        raise _Damaged("its ImageOrientationPatient is no pair of perpendicular unit directions")
    row_dir, col_dir = row_dir / np.linalg.norm(row_dir), col_dir / np.linalg.norm(col_dir)
    normal = np.cross(row_dir, col_dir)
    normal /= np.linalg.norm(normal)
    row_spacing, column_spacing = spacing
    if not (row_spacing > 0 and column_spacing > 0):
        raise _Damaged(f"its PixelSpacing is {row_spacing:g}, {column_spacing:g}: not positive")

    positions = np.asarray(positions)
    depths = positions @ normal
    levels = np.sort(depths)
    planes = levels[np.concatenate([[True], np.diff(levels) > _SAME_PLANE_MM])]
    step = None
    for candidate in (between, thickness) if len(planes) == 1 else (between,):
        try:
            if candidate is not None and math.isfinite(float(candidate)) and float(candidate) > 0:
                step = float(candidate)
                break
        except (TypeError, ValueError):
            pass
    gaps = np.diff(planes)
    if step is None or (len(gaps) and np.any(np.abs(gaps / step - np.rint(gaps / step)) > _GRID_TOLERANCE)):
        # No usable spacing recorded: the closest planes are neighbours (empty frames may be left out).
        step = float(gaps.min()) if len(gaps) else 1.0
    index = (depths - planes[0]) / step
    slices = np.rint(index).astype(np.int64)
    if np.any(np.abs(index - slices) > _GRID_TOLERANCE):
        raise _Damaged("its frames are not evenly spaced along the normal of their orientation")
    first = int(np.argmin(depths))
    offsets = positions - positions[first]
    across = np.stack([offsets @ row_dir / column_spacing, offsets @ col_dir / row_spacing])
    if np.any(np.abs(across) > _GRID_TOLERANCE):
        raise _Damaged("its frames do not stack into one grid (their positions differ across the slices)")
    origin = positions[first] - (depths[first] - planes[0]) * normal
    return (row_dir, col_dir, normal), (row_spacing, column_spacing), origin, step, slices, segment_of


# --- RT Structure Set ------------------------------------------------------------------------------

def _roi_segments(ds):
    names, numbers = {}, []
    for index, item in enumerate(_items(ds, "StructureSetROISequence")):
        number = _whole(item, "ROINumber", 1, None, f" (structure set ROI item {index + 1})")
        if number in names:
            raise _Damaged(f"its StructureSetROISequence describes ROI {number} twice")
        names[number] = _text(item, "ROIName")
        numbers.append(number)
    colours = {}
    for index, item in enumerate(_items(ds, "ROIContourSequence", required=False)):
        number = _whole(item, "ReferencedROINumber", 1, None, f" (ROI contour item {index + 1})")
        colours[number] = _colour(item.get("ROIDisplayColor") or ())
    return sorted((number, names.get(number, ""), colours.get(number)) for number in set(names) | set(colours))


def _items(ds, keyword, required=True):
    try:
        sequence = ds.get(keyword)
        if sequence is None and not required:
            return []
        if sequence is None:
            raise _Damaged(f"it has no {keyword}")
        return list(sequence)
    except TypeError:
        raise _Damaged(f"its {keyword} is no sequence") from None


def _rasterise(ds, path, grid, shape):
    import numpy as np
    from skimage.draw import polygon

    found = _roi_segments(ds)
    names = {number: name for number, name, _ in found}
    labels = np.zeros(shape, _label_dtype(max((number for number, _, _ in found), default=0)))
    to_index = np.linalg.inv(grid.affine())
    outlines = {}   # ROI number: [(slice, plane position in slices, i, j)]
    dropped = {}    # ROI number: [contours left out, contours]
    for index, item in enumerate(_items(ds, "ROIContourSequence")):
        number = _whole(item, "ReferencedROINumber", 1, None, f" (ROI contour item {index + 1})")
        where = f" (ROI {number})"
        for contour in _items(item, "ContourSequence", required=False):
            if _text(contour, "ContourGeometricType").upper() != "CLOSED_PLANAR":
                continue   # points and open lines enclose nothing
            data = _value(contour, "ContourData", where)
            values = list(data) if hasattr(data, "__iter__") and not isinstance(data, (str, bytes)) else [data]
            try:
                points = np.asarray([float(v) for v in values])
            except (TypeError, ValueError):
                raise _Damaged(f"its ContourData{where} holds something other than numbers") from None
            if len(points) % 3 or len(points) < 9 or not np.all(np.isfinite(points)):
                raise _Damaged(f"its ContourData{where} is not three or more finite (x, y, z) points")
            voxel = to_index[:3, :3] @ points.reshape(-1, 3).T + to_index[:3, 3:]
            counts = dropped.setdefault(number, [0, 0])
            counts[1] += 1
            plane = float(voxel[2].mean())
            on = int(np.rint(plane))
            if np.ptp(voxel[2]) > 0.5 or not 0 <= on < shape[0] or abs(plane - on) > 0.5:
                counts[0] += 1
                continue
            outlines.setdefault(number, []).append((on, plane, voxel[0], voxel[1]))
    for number, (left_out, total) in sorted(dropped.items()):
        if left_out:
            name = names.get(number)
            _log.warning(f"RT structure set {path}: {left_out} of the {total} contours of ROI {number}"
                         f"{f' ({name})' if name else ''} lie on no slice of the volume; they are left out")
    for number in sorted(outlines):
        by_slice = {}
        for on, plane, i, j in outlines[number]:
            by_slice.setdefault(on, []).append((plane, i, j))
        for on, contours in by_slice.items():
            nearest = min(contours, key=lambda c: abs(c[0] - on))[0]
            region = np.zeros(shape[1:], bool)
            for plane, i, j in contours:
                if abs(plane - nearest) <= 1e-3:   # in slices
                    inside = np.zeros(shape[1:], bool)
                    inside[polygon(j, i, shape=shape[1:])] = True
                    region ^= inside   # even-odd: a contour within another is a hole
            labels[on][region] = number
    return labels, found
