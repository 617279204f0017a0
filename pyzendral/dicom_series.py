"""DICOM as it comes: the series in a folder tree, found from the files' headers.

``find_series(path)`` walks a folder (or reads one file), any file names, nested folders and a
DICOMDIR where one is present, reading headers only. Files that are no DICOM are skipped and
counted by reason. Files group by Series Instance UID; a UID holding several volumes splits the
way converters such as dcm2niix split them: by matrix, orientation and echo, and where a
position repeats, into phases (temporal position, trigger time, acquisition). Each group is a
``Series``; the volumetric ones can be rendered, and ``choose_series`` picks one by index, UID or
description, or the largest when none is asked for.

A classic series reaches the renderer as a folder of its files (``series_folder``): the folder
itself when it holds exactly that series' ``.dcm`` files, else a scratch folder of links named
``.dcm``, so the renderer's loader sees one series, sorted by position whatever the names.
"""

from __future__ import annotations

import collections
import contextlib
import dataclasses
import functools
import logging
import math
import os
import pathlib
import shutil
import tempfile
from typing import Iterator, Sequence

from .errors import ArgumentError
from .volume_files import VolumeInputError as InputError

__all__ = ["Series", "SeriesList", "find_series", "choose_series", "series_folder", "describe", "is_dicom_file",
           "has_dicom_files"]

logger = logging.getLogger("zendral")

# SOP classes by what they hold.
# Enhanced CT, MR and PET, and their legacy-converted forms.
_ENHANCED = {"1.2.840.10008.5.1.4.1.1.2.1", "1.2.840.10008.5.1.4.1.1.4.1", "1.2.840.10008.5.1.4.1.1.130",
             "1.2.840.10008.5.1.4.1.1.2.2", "1.2.840.10008.5.1.4.1.1.4.4", "1.2.840.10008.5.1.4.1.1.128.1"}
_RT_DOSE = "1.2.840.10008.5.1.4.1.1.481.2"
_SEG = "1.2.840.10008.5.1.4.1.1.66.4"
_RT_STRUCT = "1.2.840.10008.5.1.4.1.1.481.3"
_SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"
_DICOMDIR = "1.2.840.10008.1.3.10"

# What discovery reads of each file: enough to group, split, sort and describe.
_TAGS = ["SOPClassUID", "SeriesInstanceUID", "SeriesNumber", "Modality", "SeriesDescription", "SeriesDate",
         "StudyDate", "BodyPartExamined", "Rows", "Columns", "PixelSpacing", "ImageOrientationPatient",
         "ImagePositionPatient", "ImageType", "EchoNumbers", "TemporalPositionIdentifier", "TriggerTime",
         "AcquisitionNumber", "NumberOfFrames", "GantryDetectorTilt", "SliceThickness", "InstanceNumber",
         "SamplesPerPixel", "SegmentSequence", "StructureSetROISequence", "SharedFunctionalGroupsSequence",
         "GridFrameOffsetVector"]

_MIN_SLICES = 3   # fewer slices is no volume to render


@dataclasses.dataclass
class _Header:
    path: str
    sop_class: str
    uid: str
    number: int | None
    modality: str
    description: str
    date: str
    body_part: str
    rows: int
    columns: int
    spacing: tuple[float, float] | None
    orientation: tuple[float, ...] | None
    position: tuple[float, float, float] | None
    image_type: tuple[str, ...]
    echo: str
    temporal: str
    trigger: str
    acquisition: str
    frames: int
    tilt: float
    segments: tuple[str, ...]
    instance: int


@dataclasses.dataclass
class Series:
    """One volume (or label set) found in the tree; see ``describe`` for its table row."""

    index: int
    uid: str
    kind: str                 # "classic", "enhanced", "rtdose", "seg", "rtstruct", "other"
    modality: str
    description: str
    date: str
    body_part: str
    files: list[str]          # sorted along the slice normal for a classic series
    slices: int               # slices, or frames of a multi-frame file
    matrix: tuple[int, int] | None    # (columns, rows)
    spacing: tuple[float, float, float] | None   # (x, y, z) mm
    notes: list[str]
    phases: list[list[str]] = dataclasses.field(default_factory=list)   # a 4-D classic series' volumes
    segments: list[str] = dataclasses.field(default_factory=list)

    @property
    def volumetric(self) -> bool:
        """Whether it is a volume chosen by default: no localizer, capture, label set or single slice."""
        if self.kind in ("enhanced", "rtdose"):
            return True
        return (self.kind == "classic" and self.slices >= _MIN_SLICES
                and not any(note in ("localizer", "secondary capture") for note in self.notes))

    @property
    def voxels(self) -> int:
        return self.slices * (self.matrix[0] * self.matrix[1] if self.matrix else 0)


class SeriesList(list):
    """The series found, in table order; ``skipped`` counts the files left out, by reason."""

    def __init__(self, series: Sequence[Series] = (), skipped: dict[str, int] | None = None, root: str = ""):
        super().__init__(series)
        self.skipped = collections.Counter(skipped or {})
        self.root = root

    def skipped_line(self) -> str | None:
        """One line saying how many files were skipped and why, or None."""
        total = sum(self.skipped.values())
        if not total:
            return None
        reasons = ", ".join(f"{count} {reason}" for reason, count in self.skipped.most_common())
        return f"{total} file{'s' if total != 1 else ''} skipped: {reasons}"

    def __str__(self) -> str:
        return describe(self)


# --- reading headers ---------------------------------------------------------------------

def _text(value) -> str:
    if value is None:
        return ""
    if isinstance(value, (list, tuple)) or type(value).__name__ == "MultiValue":
        return "\\".join(str(v) for v in value)
    return str(value).strip()


def _floats(value, count):
    try:
        numbers = tuple(float(v) for v in value)
    except (TypeError, ValueError):
        return None
    return numbers if len(numbers) == count and all(math.isfinite(v) for v in numbers) else None


def _int(value, default=None):
    try:
        return int(value)
    except (TypeError, ValueError):
        return default


def _looks_like_dicom(path) -> bool:
    """Part 10's preamble and magic word: what every file a scanner or archive writes starts with."""
    try:
        with open(path, "rb") as file:
            head = file.read(132)
    except OSError:
        return False
    return len(head) == 132 and head[128:] == b"DICM"


def has_dicom_files(folder: str | os.PathLike[str]) -> bool:
    """Whether a DICOM file lies anywhere under folder (the walk stops at the first)."""
    return any(_looks_like_dicom(path) for path in _walk(pathlib.Path(folder)))


def is_dicom_file(path: str | os.PathLike[str]) -> bool:
    """Whether path is a file that starts as a DICOM file does (its header is not read)."""
    return os.path.isfile(path) and _looks_like_dicom(path)


def _read_header(path) -> _Header | str:
    """The header's values, or the reason the file is skipped."""
    import pydicom

    if not _looks_like_dicom(path):
        return "not DICOM"
    quick = _quick_header(path)
    if quick is not None:
        return quick
    try:
        ds = pydicom.dcmread(path, stop_before_pixels=True, specific_tags=_TAGS)
        return _header(path, ds)
    except Exception:   # whatever a damaged header makes the parser raise, values being parsed on access
        return "unreadable DICOM header"


class _Elements(dict):
    """The elements ``read_elements`` found, answering ``get`` as a pydicom data set does."""

    @property
    def file_meta(self):
        return {"MediaStorageSOPClassUID": self.get("MediaStorageSOPClassUID")}


@functools.lru_cache(maxsize=None)
def _quick_tags():
    """({tag: keyword} of every element a single-frame image contributes, all before the pixel
    data's group; the tags held as unsigned shorts)."""
    from pydicom.datadict import tag_for_keyword

    keywords = [k for k in _TAGS if not k.endswith("Sequence") and k != "GridFrameOffsetVector"]
    return ({tag_for_keyword(k): k for k in keywords},
            frozenset(tag_for_keyword(k) for k in ("Rows", "Columns", "SamplesPerPixel")))


def _quick_header(path) -> _Header | None:
    """A single-frame image's header by our own walk of its elements (a few times faster than a
    general parser); None where the file needs pydicom (sequences, other encodings, damage)."""
    from .dicom_header import read_elements

    values = read_elements(path, *_quick_tags())
    if values is None:
        return None
    elements = _Elements(values)
    sop_class = _text(elements.get("SOPClassUID")) or _text(elements.get("MediaStorageSOPClassUID"))
    if sop_class in _ENHANCED or sop_class in (_RT_DOSE, _SEG, _RT_STRUCT, _DICOMDIR) or \
            (_int(elements.get("NumberOfFrames"), 1) or 1) > 1:
        return None
    try:
        return _header(path, elements)
    except (TypeError, ValueError):
        return None


def _header(path, ds) -> _Header | str:
    sop_class = _text(ds.get("SOPClassUID")) or _text(getattr(ds, "file_meta", {}).get("MediaStorageSOPClassUID"))
    if sop_class == _DICOMDIR:
        return "DICOMDIR"
    uid = _text(ds.get("SeriesInstanceUID"))
    if not uid:
        return "no Series Instance UID"
    segments = ()
    if sop_class == _SEG:
        segments = tuple(_text(item.get("SegmentLabel")) for item in ds.get("SegmentSequence", []))
    elif sop_class == _RT_STRUCT:
        segments = tuple(_text(item.get("ROIName")) for item in ds.get("StructureSetROISequence", []))
    spacing = _floats(ds.get("PixelSpacing"), 2)
    orientation = _floats(ds.get("ImageOrientationPatient"), 6)
    shared = ds.get("SharedFunctionalGroupsSequence")
    if shared and (spacing is None or orientation is None):
        item = shared[0]
        measures = item.get("PixelMeasuresSequence")
        plane = item.get("PlaneOrientationSequence")
        if measures and spacing is None:
            spacing = _floats(measures[0].get("PixelSpacing"), 2)
        if plane and orientation is None:
            orientation = _floats(plane[0].get("ImageOrientationPatient"), 6)
    date = _text(ds.get("SeriesDate")) or _text(ds.get("StudyDate"))
    return _Header(
        path=os.fspath(path), sop_class=sop_class, uid=uid, number=_int(ds.get("SeriesNumber")),
        modality=_text(ds.get("Modality")), description=_text(ds.get("SeriesDescription")),
        date=f"{date[:4]}-{date[4:6]}-{date[6:8]}" if len(date) == 8 and date.isdigit() else date,
        body_part=_text(ds.get("BodyPartExamined")), rows=_int(ds.get("Rows"), 0), columns=_int(ds.get("Columns"), 0),
        spacing=spacing, orientation=orientation, position=_floats(ds.get("ImagePositionPatient"), 3),
        image_type=tuple(v.upper() for v in _text(ds.get("ImageType")).split("\\") if v),
        echo=_text(ds.get("EchoNumbers")), temporal=_text(ds.get("TemporalPositionIdentifier")),
        trigger=_text(ds.get("TriggerTime")), acquisition=_text(ds.get("AcquisitionNumber")),
        frames=_int(ds.get("NumberOfFrames"), 1) or 1, tilt=(_floats([ds.get("GantryDetectorTilt")], 1) or (0.0,))[0],
        segments=segments, instance=_int(ds.get("InstanceNumber"), 0))


def _dicomdir_files(path) -> list[str] | None:
    """The files a DICOMDIR names (pydicom's FileSet), or None when it cannot be read."""
    try:
        from pydicom.fileset import FileSet

        fileset = FileSet(os.fspath(path))
        return [os.fspath(instance.path) for instance in fileset]
    except Exception:   # a damaged DICOMDIR: the folder walk finds the files anyway
        return None


def _walk(root: pathlib.Path) -> Iterator[str]:
    """Every regular file under root (links to folders are not followed: no cycles)."""
    for folder, subfolders, names in os.walk(root):
        subfolders.sort()
        for name in sorted(names):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                yield path


# --- grouping ----------------------------------------------------------------------------

def _normal(orientation):
    import numpy as np

    row, column = np.asarray(orientation[:3]), np.asarray(orientation[3:])
    normal = np.cross(row, column)
    length = np.linalg.norm(normal)
    return normal / length if length > 1e-6 else None


def _rounded(orientation):
    return None if orientation is None else tuple(round(v, 3) for v in orientation)


def _split_by_repeats(headers):
    """A group whose positions repeat: its volumes, by the first attribute that tells them apart."""
    positions = collections.Counter(h.position for h in headers)
    if max(positions.values()) == 1:
        return [headers]
    for key in ("temporal", "trigger", "acquisition"):
        values = collections.defaultdict(list)
        for h in headers:
            values[getattr(h, key)].append(h)
        if len(values) > 1 and all(max(collections.Counter(h.position for h in group).values()) == 1
                                   for group in values.values()):
            return [values[value] for value in sorted(values, key=_sort_key)]
    # Nothing tells them apart: the n-th file at each position belongs to volume n.
    volumes = collections.defaultdict(list)
    seen = collections.Counter()
    for h in sorted(headers, key=lambda h: (h.instance, h.path)):
        volumes[seen[h.position]].append(h)
        seen[h.position] += 1
    return [volumes[n] for n in sorted(volumes)]


def _sort_key(value):
    try:
        return (0, float(value), "")
    except ValueError:
        return (1, 0.0, value)


def _notes_and_depth_spacing(headers, normal):
    """Sorts headers along the normal; the notes (tilted, gaps) and the slice distance."""
    import numpy as np

    notes = []
    if normal is None or any(h.position is None for h in headers):
        return headers, notes, None
    depths = [float(np.dot(normal, h.position)) for h in headers]
    order = sorted(range(len(headers)), key=lambda i: (depths[i], headers[i].instance))
    headers = [headers[i] for i in order]
    depths = [depths[i] for i in order]
    if len(headers) < 2:
        return headers, notes, None
    steps = np.diff(depths)
    positive = steps[steps > 1e-4]
    distance = float(np.median(positive)) if len(positive) else None
    if distance and (positive.max() - positive.min()) > 0.1 * distance:
        notes.append("gaps")
    offsets = np.asarray([h.position for h in headers], float)
    drift = offsets[-1] - offsets[0]
    along = float(np.dot(drift, normal))
    sideways = np.linalg.norm(drift - along * normal)
    if any(abs(h.tilt) > 1e-3 for h in headers) or (abs(along) > 0 and sideways > 1e-3 * abs(along) + 0.05):
        notes.append("tilted")
    return headers, notes, distance


def _classic_series(headers) -> list[Series]:
    """A UID's single-frame files, split into volumes the way converters split them."""
    groups = collections.defaultdict(list)
    for h in headers:
        groups[(h.rows, h.columns, _rounded(h.orientation), h.echo)].append(h)
    found = []
    echoes = {key[3] for key in groups}
    for (rows, columns, orientation, echo), members in sorted(groups.items(), key=lambda item: -len(item[1])):
        first = members[0]
        notes = []
        if any("LOCALIZER" in h.image_type for h in members):
            notes.append("localizer")
        if first.sop_class == _SECONDARY_CAPTURE:
            notes.append("secondary capture")
        if first.image_type[:1] == ("DERIVED",):
            notes.append("derived")
        if len(echoes) > 1 and echo:
            notes.append(f"echo {echo}")
        positioned = [h for h in members if h.position is not None]
        phases = _split_by_repeats(positioned) if positioned else [members]
        normal = _normal(first.orientation) if first.orientation else None
        sorted_phases = []
        distance = None
        for phase in phases:
            ordered, geometry_notes, phase_distance = _notes_and_depth_spacing(phase, normal)
            sorted_phases.append(ordered)
            distance = distance or phase_distance
            notes.extend(note for note in geometry_notes if note not in notes)
        if len(sorted_phases) > 1:
            notes.append(f"4-D with {len(sorted_phases)} phases")
        if len(sorted_phases[0]) == 1:
            notes.append("single slice")
        spacing = None
        if first.spacing is not None:
            row_spacing, column_spacing = first.spacing
            spacing = (column_spacing, row_spacing, distance if distance else float("nan"))
        found.append(Series(
            index=0, uid=first.uid, kind="classic", modality=first.modality, description=first.description,
            date=first.date, body_part=first.body_part, files=[h.path for h in sorted_phases[0]],
            slices=len(sorted_phases[0]), matrix=(columns, rows) if rows and columns else None, spacing=spacing,
            notes=notes, phases=[[h.path for h in phase] for phase in sorted_phases] if len(sorted_phases) > 1 else []))
    return found


def _file_series(h: _Header) -> Series:
    """A file that is a whole series: enhanced multi-frame, RT Dose, SEG, RT Structure Set."""
    if h.sop_class in _ENHANCED:
        kind = "enhanced"
    elif h.sop_class == _RT_DOSE:
        kind = "rtdose"
    elif h.sop_class == _SEG:
        kind = "seg"
    elif h.sop_class == _RT_STRUCT:
        kind = "rtstruct"
    else:
        kind = "other"
    notes = []
    if kind in ("seg", "rtstruct"):
        notes.append(f"labels: {', '.join(name for name in h.segments if name) or 'unnamed'}")
    if h.image_type[:1] == ("DERIVED",) and kind == "enhanced":
        notes.append("derived")
    slices = h.frames if kind != "rtstruct" else 0
    if kind == "enhanced":
        from .dicom_multiframe import frame_groups

        try:
            volumes = len(frame_groups(h.path))
        except InputError as error:
            volumes = 1
            notes.append(f"unreadable: {error}")
        if volumes > 1:
            notes.append(f"4-D with {volumes} volumes")
            slices = h.frames // volumes
    spacing = None
    if h.spacing is not None:
        spacing = (h.spacing[1], h.spacing[0], float("nan"))
    return Series(index=0, uid=h.uid, kind=kind, modality=h.modality or ("RTDOSE" if kind == "rtdose" else ""),
                  description=h.description, date=h.date, body_part=h.body_part, files=[h.path],
                  slices=slices,
                  matrix=(h.columns, h.rows) if h.rows and h.columns else None, spacing=spacing, notes=notes,
                  segments=[name for name in h.segments if name])


# --- the public calls -------------------------------------------------------------------

def find_series(path: str | os.PathLike[str]) -> SeriesList:
    """The series in a folder tree (or one file), read from the headers only.

    Parameters
    ----------
    path : str or os.PathLike
        A folder (searched recursively, any file names, a DICOMDIR used where present) or a file.

    Returns
    -------
    SeriesList
        The series in table order (index from 1), with ``skipped``: files left out, by reason.

    Raises
    ------
    InputError
        A path that does not exist (one line).
    """
    root = pathlib.Path(os.fspath(path)).expanduser()
    if not root.exists():
        raise InputError(f"input not found: {root}")
    if root.is_dir():
        candidates = list(_walk(root))
        named = set()
        for candidate in candidates:
            if os.path.basename(candidate).upper() == "DICOMDIR":
                files = _dicomdir_files(candidate)
                if files:
                    named.update(os.path.realpath(f) for f in files)
        if named:   # the DICOMDIR's files first; files it leaves out are still read
            candidates.sort(key=lambda f: os.path.realpath(f) not in named)
    else:
        candidates = [os.fspath(root)]
    skipped = collections.Counter()
    by_uid = collections.defaultdict(list)
    whole_files = []
    for candidate in candidates:
        header = _read_header(candidate)
        if isinstance(header, str):
            if header != "DICOMDIR":
                skipped[header] += 1
            continue
        single_frame = header.frames <= 1 and header.sop_class not in _ENHANCED and header.sop_class not in (
            _RT_DOSE, _SEG, _RT_STRUCT)
        if single_frame:
            by_uid[header.uid].append(header)
        else:
            whole_files.append(header)
    found = []
    for uid in by_uid:
        found.extend(_classic_series(by_uid[uid]))
    found.extend(_file_series(h) for h in whole_files)
    numbers = {h.uid: h.number for members in by_uid.values() for h in members}
    numbers.update({h.uid: h.number for h in whole_files})
    found.sort(key=lambda s: (s.date, numbers.get(s.uid) if numbers.get(s.uid) is not None else 1 << 30,
                              s.uid, -s.slices))
    for index, series in enumerate(found, 1):
        series.index = index
    return SeriesList(found, skipped, os.fspath(root))


def choose_series(found: SeriesList, series: int | str | None = None) -> Series:
    """The series asked for: its index in the table (1, 2 ...), its Series Instance UID, or words
    of its description; without ``series`` the largest volumetric one, with one INFO record
    naming it when there are others.

    Raises
    ------
    InputError
        No series in the tree, or none (or more than one) matching ``series`` (one line).
    """
    where = found.root
    if not found:
        skipped = found.skipped_line()
        raise InputError(f"no DICOM series in {where}" + (f" ({skipped})" if skipped else ""))
    if series is None:
        volumes = [s for s in found if s.volumetric]
        if not volumes:
            raise InputError(f"no volume among the {len(found)} series in {where} (localizers, single slices "
                             f"or labels only); zendral series {where} lists them")
        # An image before a dose grid, then the most voxels.
        chosen = max(volumes, key=lambda s: (s.kind != "rtdose", s.voxels, -s.index))
        if len(found) > 1:
            logger.info(f"{where}: series {chosen.index} of {len(found)}, {_title(chosen)}; --series N "
                        f"chooses another (zendral series {where} lists them)")
        return chosen
    if isinstance(series, bool) or not isinstance(series, (int, str)):
        raise ArgumentError(f"series must be an index, a Series Instance UID or words of a description, got "
                            f"{series!r}")
    text = str(series).strip()
    if isinstance(series, int) or (text.isdigit() and not text.startswith("0")):
        number = int(text)
        for s in found:
            if s.index == number:
                return s
        raise InputError(f"no series {number} in {where}: it holds {len(found)} (1 to {len(found)})")
    matches = [s for s in found if s.uid == text]
    if len(matches) > 1 and any(s.volumetric for s in matches):
        # One UID split into a volume and its localizers or phases: the UID names the volume.
        return max((s for s in matches if s.volumetric), key=lambda s: (s.voxels, -s.index))
    if not matches:
        matches = [s for s in found if text.lower() in s.description.lower()]
    if len(matches) == 1:
        return matches[0]
    if not matches:
        raise InputError(f"no series in {where} matches {text!r} (by index, Series Instance UID or description)")
    raise InputError(f"{len(matches)} series in {where} match {text!r}: "
                     f"{', '.join(str(s.index) for s in matches)}; give the index")


def _title(series: Series) -> str:
    what = " ".join(part for part in (series.modality, repr(series.description) if series.description else "")
                    if part)
    count = f"{series.slices} {'frames' if series.kind in ('enhanced', 'rtdose', 'seg') else 'slices'}"
    return f"{what} ({count})" if what else count


@contextlib.contextmanager
def series_folder(series: Series, phase: int = 0) -> Iterator[str]:
    """A folder holding exactly the series' files as ``.dcm`` files, for the renderer's loader."""
    files = series.phases[phase] if series.phases else series.files
    folder = os.path.dirname(files[0])
    in_folder = {os.path.join(folder, name) for name in os.listdir(folder)
                 if name.lower().endswith(".dcm") and os.path.isfile(os.path.join(folder, name))}
    if all(f.lower().endswith(".dcm") for f in files) and in_folder == set(files):
        yield folder   # the folder is the series: the renderer reads it as it always has
        return
    scratch = tempfile.mkdtemp(prefix="zendral-series-")
    try:
        names = [os.path.basename(f) for f in files]
        unique = len(set(names)) == len(names)
        for number, (path, name) in enumerate(zip(files, names)):
            link = name if unique else f"{number:05d}-{name}"
            if not link.lower().endswith(".dcm"):
                link += ".dcm"
            os.symlink(os.path.abspath(path), os.path.join(scratch, link))
        yield scratch
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def describe(found: SeriesList) -> str:
    """The table ``zendral series`` prints: index, modality, description, date, body part, slices,
    matrix, spacing and notes; then the skipped files' line."""
    header = ("#", "modality", "description", "date", "body part", "slices", "matrix", "spacing (mm)", "note")
    rows = []
    for s in found:
        spacing = ""
        if s.spacing is not None:
            spacing = " x ".join("?" if math.isnan(v) else f"{v:g}" for v in s.spacing)
        matrix = f"{s.matrix[0]} x {s.matrix[1]}" if s.matrix else ""
        slices = f"{s.slices} frames" if s.kind in ("enhanced", "rtdose", "seg") else str(s.slices or "")
        rows.append((str(s.index), s.modality, s.description, s.date, s.body_part, slices, matrix, spacing,
                     ", ".join(s.notes)))
    widths = [max(len(row[i]) for row in [header] + rows) for i in range(len(header))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip() for row in [header] + rows]
    skipped = found.skipped_line()
    if skipped:
        lines.append(skipped)
    return "\n".join(lines)
