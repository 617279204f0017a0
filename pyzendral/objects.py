"""The object API: volumes, scenes and images instead of the module's one scene and its True/False.

    import pyzendral as zd

    vol = zd.open("ct_series/")              # DICOM folder, NIfTI/NRRD/MetaImage file or NumPy array
    scene = zd.Scene(vol, renderer="realistic", preset="CT-Bone", view="anterior", size=(1024, 768), seed=7)
    img = scene.render(passes=64)            # an Image (pyzendral.image)
    img.save("out/cinematic.jpg")
    scene.view = "left"; scene.preset = "CT-Soft-Tissue"
    scene.render(passes=16, denoise=True).save("left.png")
    scene.close()                            # or: with zd.Scene(vol) as scene: ...

Each scene holds a session of the extension module. Every failure raises a ``ZendralError``
subclass (``pyzendral.errors``) whose message is one line: the core's own error line where the
core refused. The core's lines go to the ``zendral`` logger (``pyzendral.log``), so by default
only warnings show; nothing is written but the images asked for.
"""

from __future__ import annotations

import builtins
import contextlib
import html
import io
import logging
import numbers
import os
import pathlib
import sys
import threading
from typing import TYPE_CHECKING, Any, Callable, Sequence, Union

from . import (_apply_preset, _apply_text, _check_options, _denoised, _film_size, _loaded_grid, _mask,
               _number_error, _positive_number, _preset_name, _seeded_core, _set_view, _with_modality)
from . import body_mask as _body
from . import labels as _labels
from . import log as _log
from .errors import (ArgumentError, ClosedSceneError, InputError, OutOfMemoryError, PresetError, RenderError,
                     ZendralError, from_core_line)
from .image import Image
from .scene import MAX_PASSES, apply_scene
from .surfaces import SURFACE_RENDERERS
from .dicom_series import Series, is_dicom_file, series_folder
from .volume_files import Volume, has_dcm_files, input_kind, read_volume

if TYPE_CHECKING:
    import numpy as np

    # What open() and Scene() take as a volume.
    VolumeLike = Union[str, os.PathLike[str], np.ndarray, "VolumeSource", Volume]

__all__ = ["open", "Scene", "VolumeSource", "show", "FILM_SIDE"]

FILM_SIDE = (128, 2048)   # what the module builds a film of, each side
# Every renderer a scene takes, by its code in the scene description: the volume renderers, then
# those that draw meshes (a volume-surfaces or full-scene scene is path traced).
RENDERER_TYPES = {"raycasting": 0, "realistic": 1, **SURFACE_RENDERERS}
LABEL_MODES = ("colour", "only", "cut")
_CHECK_IMAGES = os.path.join("Save", "TestInfo")
# Passes when render() is not told, by renderer (as the viewer's final frame), and for the picture a
# notebook shows of a scene not rendered yet.
DEFAULT_PASSES = {"raycasting": 8, "realistic": 256}
PREVIEW_PASSES = {"raycasting": 8, "realistic": 32}


def _volume_renderer(renderer):
    """The renderer a volume is loaded with: the surface renderers join a path-traced scene."""
    return "raycasting" if renderer == "raycasting" else "realistic"


def _check_renderer(renderer):
    if renderer not in RENDERER_TYPES:
        raise ArgumentError(f"renderer must be one of {', '.join(RENDERER_TYPES)}, got {renderer!r}")
    return renderer
# A render hands the passes to the module in batches of about this long, so the bar moves smoothly
# while a cheap pass does not pay a call each.
_BATCH_SECONDS = 0.1


# --- calls into the core --------------------------------------------------------------

class _CallRecords(logging.Filter):
    """The core's records of one call on this thread: every one reaches the application's handlers;
    the ERROR ones are held back from the console until the call's outcome is known (a failed call
    raises them as its exception instead of printing them)."""

    def __init__(self):
        super().__init__()
        self.thread = threading.get_ident()
        self.errors = []
        self.held = []

    def filter(self, record):
        if record.thread != self.thread or record.levelno < logging.ERROR:
            return True
        self.errors.append((record.getMessage(), getattr(record, "core_file", "")))
        self.held.append(record)
        return False


def _failed(result):
    if result is False:
        return True
    if isinstance(result, dict):
        return not result or result.get("ok") is False
    size = getattr(result, "size", None)
    return size == 0


# What a refusal of each call is, when its line does not say memory.
_FAILURE = {"init_scene_from_dcm": InputError, "init_scene_from_array": InputError,
            "init_scene_from_scene_file": InputError, "set_datamapper": PresetError, "set_view": ArgumentError,
            "set_orientation": ArgumentError, "set_film_size": ArgumentError}
_WHAT = {"init_scene_from_dcm": "the series could not be loaded", "init_scene_from_array": "the array could not be loaded",
         "set_datamapper": "the transfer function was not applied", "render_passes": "the render failed",
         "volume_info": "no volume is loaded", "get_final_result_uchar4_buffer": "the film holds no image",
         "get_film_planes": "the film's planes could not be read"}


def call_core(function: Callable[..., Any], name: str, *args: Any, **kwargs: Any) -> Any:
    """``function(*args, **kwargs)`` (a method of a session) with the core's lines in logging and any
    printed lines captured; a failed call (False, an empty result, ``ok`` False) raises the
    ZendralError of its first error line (or of its first printed line)."""
    calls = _CallRecords()
    printed = io.StringIO()
    default_handler = _log._default_handler
    default_handler.addFilter(calls)
    try:
        with _log.into_logging(), contextlib.redirect_stdout(printed):
            try:
                result = function(*args, **kwargs)
            except MemoryError:
                raise OutOfMemoryError(f"not enough memory for {name}") from None
            except TypeError as error:   # pybind11's page of signatures: an argument of a wrong type
                raise ArgumentError(f"{name}: an argument of the wrong type ({_first_line(error)})") from None
    finally:
        default_handler.removeFilter(calls)
    lines = [line.strip() for line in printed.getvalue().splitlines() if line.strip()]
    if _failed(result):
        if calls.errors:
            line, source = calls.errors[0]
        else:
            line, source = (lines or [_WHAT.get(name, f"{name} failed")])[0], ""
        # The transfer-function reader's refusals are the transfer function's, whichever call read it.
        kind = PresetError if _from_transfer_function_reader(source) else _FAILURE.get(name, RenderError)
        error = from_core_line(line, kind)
        error.core_file = source   # the core's source file the line came from ("" when none)
        raise error
    for record in calls.held:   # errors of a call that still succeeded: shown as ever
        default_handler.handle(record)
    for line in lines:
        _log.logger.info(line)
    return result


def _from_transfer_function_reader(core_file):
    """Whether a core line comes from the transfer-function reader (its lines are the transfer function's)."""
    return "DataMapper" in pathlib.PurePath(core_file).parts or os.path.basename(core_file).startswith("DataMapper")


def _first_line(error):
    text = str(error).strip().splitlines()
    return text[0] if text else type(error).__name__


class _Checked:
    """A session whose methods raise (``call_core``) instead of answering False."""

    def __init__(self, session):
        self._session = session

    def __getattr__(self, name):
        method = getattr(self._session, name)
        return lambda *args, **kwargs: call_core(method, name, *args, **kwargs)


# --- volumes --------------------------------------------------------------------------

class VolumeSource:
    """A volume to render, as ``open`` found it: a DICOM folder (loaded by the renderer when a scene is
    made) or voxels in memory (a NIfTI, NRRD or MetaImage file's, or an array's), placed in the patient
    frame (LPS, mm)."""

    def __init__(self, kind: str, path: pathlib.Path | None = None, volume: Volume | None = None,
                 series: Series | None = None, phase: int = 0) -> None:
        self.kind = kind          # "dicom", "enhanced", "rtdose", "nifti", "nrrd", "metaimage" or "array"
        self.path = path          # the folder or file, or None for an array
        self.volume = volume      # pyzendral.volume_files.Volume, None for a classic DICOM series
        self.series = series      # the DICOM series found in the folder (pyzendral.dicom_series)
        self.phase = phase        # which volume of a 4-D classic series

    @property
    def modality(self) -> str | None:
        return None if self.volume is None else self.volume.modality

    @property
    def shape(self) -> tuple[int, int, int] | None:
        """(z, y, x) voxels, or None for a DICOM folder not loaded yet."""
        return None if self.volume is None else tuple(self.volume.array.shape)

    @property
    def spacing(self) -> tuple[float, float, float] | None:
        return None if self.volume is None else tuple(self.volume.spacing)

    def __repr__(self) -> str:
        where = f" {self.path}" if self.path is not None else ""
        if self.volume is None:
            return f"<pyzendral.VolumeSource DICOM series{where}>"
        z, y, x = self.shape
        modality = f" {self.modality}" if self.modality else ""
        return (f"<pyzendral.VolumeSource {self.kind}{where}: {x} x {y} x {z}{modality}, spacing "
                f"{' x '.join(f'{s:g}' for s in self.spacing)} mm>")


def open(source: VolumeLike, *, spacing: Sequence[float] | None = None, origin: Sequence[float] | None = None,
         direction: Sequence[Sequence[float]] | None = None, modality: str | None = None,
         series: int | str | None = None, frame_group: int = 0) -> VolumeSource:
    """The volume at ``source``, ready for a ``Scene``.

    Parameters
    ----------
    source : str, os.PathLike, numpy.ndarray, VolumeSource or Volume
        A DICOM folder, a NIfTI, NRRD or MetaImage file, or a 3-D array (``array[k, j, i]`` is voxel
        (i, j, k); integers, float32 or float64).
    spacing : sequence of 3 floats, optional
        (x, y, z) in mm, for an array (default 1).
    origin : sequence of 3 floats, optional
        The patient position (LPS, mm) of voxel (0, 0, 0), for an array.
    direction : 3 x 3, optional
        Its columns the patient directions of x, y and z, for an array (default the identity).
    modality : str, optional
        "CT", "MR" ...: picks the "auto" preset; for a file it overrides the file's.
    series : int or str, optional
        For a DICOM folder (searched recursively, any file names): the series' index in
        ``find_series``'s table, its Series Instance UID, or words of its description. Default: the
        largest volume (never a localizer, capture or single slice).
    frame_group : int
        Which volume of a 4-D input (phases, echoes, a 4-D NIfTI): 0 for the first.

    Returns
    -------
    VolumeSource
        A DICOM folder (read when a scene is made) or the voxels in memory.

    Raises
    ------
    InputError
        Anything that is no readable volume (one line).
    ArgumentError
        Placement options for a file or series.
    """
    if isinstance(source, VolumeSource):
        return source
    if isinstance(source, Volume):
        return VolumeSource("array", volume=_with_modality(source, modality))
    if isinstance(source, (str, os.PathLike)):
        if spacing is not None or origin is not None or direction is not None:
            raise ArgumentError("spacing, origin and direction place an array; a file or series brings its own")
        path = pathlib.Path(os.fspath(source)).expanduser()
        if not (isinstance(frame_group, numbers.Integral) and not isinstance(frame_group, bool) and frame_group >= 0):
            raise ArgumentError(f"frame_group must be a whole number from 0, got {frame_group!r}")
        if path.is_dir() or is_dicom_file(path):
            if modality is not None:
                raise ArgumentError("a DICOM series brings its own modality")
            return _open_dicom(path, series, int(frame_group))
        if series is not None:
            raise ArgumentError("series chooses among the series of a DICOM folder")
        kind = input_kind(path)
        volume = read_volume(path, kind, frame_group=int(frame_group)) if frame_group else read_volume(path, kind)
        return VolumeSource(kind, path=path, volume=_with_modality(volume, modality))
    import numpy as np

    if not isinstance(source, np.ndarray):
        raise InputError(f"cannot open a {type(source).__name__}: give a DICOM folder, a NIfTI, NRRD or "
                         "MetaImage file, or a NumPy array")
    if source.ndim != 3 or 0 in source.shape:
        raise InputError(f"a volume array is 3-D [z, y, x] with voxels, got shape {source.shape}")
    if not (np.issubdtype(source.dtype, np.integer) or np.issubdtype(source.dtype, np.floating)) or \
            source.dtype == np.float16:
        raise InputError(f"a volume array holds integers or float32/float64, got {source.dtype}")
    if modality is not None and not isinstance(modality, str):
        raise ArgumentError(f'modality must be a string such as "CT" or "MR", got {modality!r}')
    volume = Volume(source, spacing if spacing is not None else (1.0, 1.0, 1.0),
                    origin if origin is not None else (0.0, 0.0, 0.0),
                    direction if direction is not None else [[1, 0, 0], [0, 1, 0], [0, 0, 1]],
                    (modality or "").upper())
    return VolumeSource("array", volume=volume)


def _open_dicom(path, series, frame_group):
    """The series chosen among those in a DICOM folder or file; VolumeInputError (one line) for a
    choice the folder does not hold."""
    from .dicom_series import choose_series, find_series
    from .volume_files import VolumeInputError as InputError

    found = find_series(path)
    if path.is_file() and all(s.kind == "classic" for s in found):
        raise InputError(f"{path} is a single DICOM file: give the folder of its series")
    skipped = found.skipped_line()
    if not found and path.is_dir() and has_dcm_files(path):
        return VolumeSource("dicom", path=path)   # nothing readable: the renderer's loader says what is wrong
    chosen = choose_series(found, series)
    if skipped:
        unreadable = set(found.skipped) - {"not DICOM"}
        (_log.logger.warning if unreadable else _log.logger.info)(f"{path}: {skipped}")
    if chosen.kind in ("enhanced", "rtdose"):
        from .dicom_multiframe import read_multiframe

        return VolumeSource(chosen.kind, path=pathlib.Path(chosen.files[0]), series=chosen,
                            volume=read_multiframe(chosen.files[0], frame_group=frame_group))
    if chosen.kind != "classic":
        what = {"seg": "a segmentation", "rtstruct": "an RT Structure Set"}.get(chosen.kind, "no image series")
        raise InputError(f"series {chosen.index} in {path} is {what}, not a volume"
                         + (": give it as labels" if chosen.kind in ("seg", "rtstruct") else ""))
    phases = max(1, len(chosen.phases))
    if frame_group >= phases:
        raise InputError(f"series {chosen.index} in {path} holds {phases} volume{'s' if phases > 1 else ''}: "
                         f"frame_group {frame_group} is beyond them (0 to {phases - 1})")
    if phases > 1 and frame_group == 0:
        _log.logger.info(f"{path}: series {chosen.index} is 4-D with {phases} phases; showing the first "
                         f"(frame_group / --frame-group N for another)")
    return VolumeSource("dicom", path=path, series=chosen, phase=frame_group)


# --- scenes ---------------------------------------------------------------------------

def _check_size(size):
    try:
        width, height = _film_size(size)
    except ArgumentError:
        raise ArgumentError(f"size must be (width, height), two whole numbers of pixels, got {size!r}") from None
    low, high = FILM_SIDE
    if not (low <= width <= high and low <= height <= high):
        raise ArgumentError(f"size must be {low} to {high} pixels a side, got {width} x {height}")
    return width, height


def _transfer_function_file(path):
    """The path as a string, or PresetError (one line) when no file is there."""
    path = os.fspath(path)
    if not os.path.isfile(path):
        raise PresetError(f"transfer-function file not found: {path}")
    return path


def _check_passes(passes):
    if not (isinstance(passes, numbers.Integral) and not isinstance(passes, bool) and 1 <= passes <= MAX_PASSES):
        raise ArgumentError(f"passes must be a whole number from 1 to {MAX_PASSES}, got {passes!r}")
    return int(passes)


def _progress_shown():
    """A bar on a terminal and in a Jupyter kernel; not in logs, pipes and tests."""
    if "ipykernel" in sys.modules:
        try:
            from IPython import get_ipython

            if get_ipython() is not None and hasattr(get_ipython(), "kernel"):
                return True
        except ImportError:
            pass
    stream = sys.stderr
    return stream is not None and hasattr(stream, "isatty") and stream.isatty()


def _progress_bar(total, shown):
    if not shown:
        return None
    options = dict(total=total, unit="pass", leave=False, desc="rendering")
    try:
        from tqdm.auto import tqdm

        return tqdm(**options)
    except ImportError:   # the notebook bar without ipywidgets: the plain one
        try:
            from tqdm import tqdm

            return tqdm(**options)
        except ImportError:
            return None


# The film's exposure per renderer. The path tracers' radiance suits the module's 0.75; the ray
# caster's is the transfer function's colour itself, which 0.75 (1 - exp(-4 c)) would wash out
# to white for every light colour, and its shading with it.
DEFAULT_EXPOSURE = 0.75
EXPOSURE = {"raycasting": 0.5}


class Scene:
    """A volume in a scene of its own: renderer, transfer function, view, film and random state.

    ``volume``: what ``open`` takes or returns. ``renderer``: "raycasting" (emission-absorption ray
    casting) or "realistic" (volume path tracing). ``preset``: a name of ``pyzendral.PRESETS`` made
    for this volume's values, or "auto" (the modality's: CT-Bone for CT, MR-Default otherwise);
    ``transfer_function``: instead, a transfer-function file. ``view``: one of ``pyzendral.VIEWS``,
    head up, framed so the volume fills 90 % of the shorter side times ``zoom``. ``size``: the film
    (width, height), 128 to 2048 a side. ``seed``: every render starts its generator from it, so the
    same scene gives the same bytes (None: from the clock, once).

    The properties can be changed between renders; they are checked at once and take effect at the
    next render. A ``ZendralError`` (one line) for anything the scene cannot take.

    Parameters
    ----------
    volume : str, os.PathLike, numpy.ndarray, VolumeSource or Volume
        What ``open`` takes or returns.
    renderer : str
        "raycasting", "realistic", or a renderer that also draws meshes: "surfaces",
        "volume-surfaces" or "full-scene" (path traced).
    preset : str or None
        A preset name, or "auto"; ignored when ``transfer_function`` is given.
    view : str
        A view of the patient, head up.
    size : (int, int)
        The film, width and height in pixels.
    seed : int or None
        Every render starts its generator from it (0 to 2**32 - 1).
    zoom : float
        The framing's zoom.
    transfer_function : str or os.PathLike, optional
        A transfer-function file used instead of a preset.
    labels : str, os.PathLike, numpy.ndarray or Volume, optional
        A label volume (resampled onto the volume's grid with nearest neighbour).
    show : sequence of int, optional
        The labels to use (default: every label present).
    colours : dict, optional
        ``{label: name or "#rrggbb" or (r, g, b)}``; the others get the default palette.
    label_mode : str
        "colour" (the labels in colour over the volume), "only" (just the labels) or "cut" (the
        labelled region cut away).
    debug_images : bool
        Let the renderer write its check images under ``Save/TestInfo`` in the working folder.
    shading : bool
        Ray casting: light the edges by the intensity gradient under the scene's lights (False: the
        transfer function's colours unlit).
    keep_table : bool
        A CT shows everything it holds: the table, pads and what lies outside the patient. By
        default they are masked away (the body's largest region above -500 HU, holes filled;
        ``info()["body_mask"]`` says what it kept). No mask is made when labels are shown or a
        transfer-function file combines channels itself.

    Raises
    ------
    ZendralError
        ``InputError`` for a volume or label file that cannot be read, ``PresetError``,
        ``ArgumentError`` for a value outside what the scene takes, ``OutOfMemoryError``.
    """

    def __init__(self, volume: VolumeLike, renderer: str = "raycasting", preset: str | None = "auto",
                 view: str = "anterior", size: tuple[int, int] = (1024, 768), seed: int | None = None,
                 zoom: float = 1.0, transfer_function: str | os.PathLike[str] | None = None, *,
                 labels: Any = None, show: Sequence[int] | None = None, colours: dict[int, Any] | None = None,
                 label_mode: str = "colour", debug_images: bool = False, shading: bool = True,
                 keep_table: bool = False) -> None:
        self._session = None   # before anything can raise: close() looks at it
        self._folders = contextlib.ExitStack()
        source = open(volume)
        if transfer_function is not None:
            preset = None
        elif preset is None:
            preset = "auto"
        _check_renderer(renderer)
        preset = _check_options(_volume_renderer(renderer), transfer_function, preset, view, zoom, seed)
        self._size = _check_size(size)
        if transfer_function is not None:
            transfer_function = _transfer_function_file(transfer_function)
        if label_mode not in LABEL_MODES:
            raise ArgumentError(f"label_mode must be one of {', '.join(LABEL_MODES)}, got {label_mode!r}")
        if labels is None and (show is not None or colours):
            raise ArgumentError("show and colours choose among labels: give labels too")
        self._source = source
        self._renderer, self._preset, self._view, self._zoom, self._seed = renderer, preset, view.lower(), \
            float(zoom), seed
        self._transfer_function = transfer_function
        self._labels = (labels, show, colours, label_mode) if labels is not None else None
        self._mask_lines = None   # the transfer-function lines of the labels shown or the body mask
        self._keep_table = bool(keep_table)
        self._body = None   # what the body mask kept, when one is used
        self._applied = {}
        self._shading, self._core_shading = bool(shading), True   # the module's default is on
        self._last = None   # the last image rendered
        if debug_images:
            os.makedirs(_CHECK_IMAGES, exist_ok=True)   # the renderer writes its check images only there
        from ._session import new_session

        self._session = new_session()
        self._core = _Checked(self._session)
        try:
            with self._reading_transfer_function():
                self._load()
        except BaseException:
            self.close()
            raise

    # -- loading and bringing the scene to the properties --

    def _load(self):
        loaded_with = _volume_renderer(self._renderer)
        core, keywords = _seeded_core(loaded_with, self._size, self._transfer_function, self._seed, core=self._core)
        source = self._source
        mask = None
        if source.kind == "dicom":
            folder = os.fspath(source.path)
            if source.series is not None:
                # The scene reads its files again whenever its description is applied: the folder
                # of the series' files lives as long as the scene.
                folder = self._folders.enter_context(series_folder(source.series, source.phase))
            if self._labels is not None:   # the series' grid is known once it is loaded
                core.init_scene_from_dcm(folder, res=self._size)
                mask = self._label_mask(_loaded_grid(core))
            core.init_scene_from_dcm(folder, labels=mask, **keywords)
            info = core.volume_info()
            body = self._body_mask(info["modality"], core.volume_array, info["spacing"])
            if body is not None:   # the voxels are known once the series is loaded
                core.init_scene_from_dcm(folder, labels=mask, body_mask=body, **keywords)
        else:
            volume = source.volume
            if self._labels is not None:
                mask = self._label_mask(volume)
            body = self._body_mask(volume.modality, lambda: volume.array, volume.spacing)
            core.init_scene_from_array(volume.array, spacing=volume.spacing, origin=volume.origin,
                                       direction=volume.direction, modality=volume.modality, labels=mask,
                                       body_mask=body, **keywords)
        self._applied = {"film": self._size}   # the renderer, its shading and exposure follow in _apply
        self._apply()

    @contextlib.contextmanager
    def _reading_transfer_function(self):
        """The core's number errors from the transfer-function file as one line naming it."""
        try:
            yield
        except (IndexError, ValueError) as error:
            if isinstance(error, ZendralError):
                raise
            line = _number_error(self._transfer_function, error)
            if line is None:
                raise
            raise line from None

    def _body_mask(self, modality, voxels, spacing):
        """The body mask of a CT and its transfer-function lines, or None where none is used."""
        if self._keep_table or self._labels is not None or str(modality).upper() != "CT":
            return None
        if self._transfer_function is not None:
            with builtins.open(self._transfer_function, encoding="ascii", errors="replace") as file:
                if not _body.combines_alone(file.read()):
                    return None
        body = _body.body_mask(voxels(), spacing)
        if body is not None:
            self._mask_lines = _body.transfer_function_lines()
            self._body = _body.mask_summary(body)
        return body

    def _label_mask(self, grid):
        labels, show, colours, mode = self._labels
        try:
            mask, self._mask_lines = _mask(grid, labels, show, colours, mode)
        except ZendralError:
            raise
        except ValueError as error:   # a label or colour the labels do not take
            raise ArgumentError(str(error)) from None
        return mask

    def _apply(self):
        """Calls what changed since the last render: renderer, transfer function, film, view."""
        core, applied = self._core, self._applied
        if applied.get("renderer") != self._renderer or self._core_shading != self._shading:
            description = {"visualizer": {"rendererType": RENDERER_TYPES[self._renderer], "shading": self._shading}}
            if applied.get("renderer") != self._renderer:
                description["camera"] = {"exposure": EXPOSURE.get(self._renderer, DEFAULT_EXPOSURE)}
            core.apply_scene_description(description)
            self._core_shading = self._shading
            applied.clear()
            applied["renderer"] = self._renderer
        colouring = (self._preset, self._transfer_function)
        if applied.get("colouring") != colouring:
            if self._transfer_function is not None and self._mask_lines is not None:
                with builtins.open(self._transfer_function, encoding="ascii", errors="replace") as file:
                    _apply_text(_labels.with_labels(file.read(), self._mask_lines), core)
            elif self._transfer_function is not None:
                with self._reading_transfer_function():
                    core.set_datamapper(self._transfer_function)
            else:
                fallback = "MR-Default" if self._source.kind != "dicom" else None
                _apply_preset(core, self._preset, self._mask_lines, fallback=fallback)
            applied["colouring"] = colouring
        if applied.get("film") != self._size:
            core.set_film_size(*self._size)
            applied["film"] = self._size
            applied.pop("pose", None)   # the framing depends on the film's shape
        pose = (self._view, self._zoom)
        if applied.get("pose") != pose:
            _set_view(core, self._view, self._zoom)
            applied["pose"] = pose

    def _live(self):
        if self._session is None:
            raise ClosedSceneError("the scene is closed")
        return self._core

    # -- properties --

    @property
    def volume(self) -> VolumeSource:
        return self._source

    @property
    def renderer(self) -> str:
        return self._renderer

    @renderer.setter
    def renderer(self, value: str) -> None:
        self._renderer = _check_renderer(value)

    @property
    def preset(self) -> str | None:
        """The preset's name ("auto" for the modality's), or None when a transfer-function file colours it."""
        return self._preset if self._transfer_function is None else None

    @preset.setter
    def preset(self, value: str) -> None:
        self._preset = "auto" if str(value).lower() == "auto" else _preset_name(value)
        self._transfer_function = None

    @property
    def transfer_function(self) -> str | None:
        return self._transfer_function

    @transfer_function.setter
    def transfer_function(self, path: str | os.PathLike[str]) -> None:
        self._transfer_function = _transfer_function_file(path)

    @property
    def view(self) -> str:
        return self._view

    @view.setter
    def view(self, value: str) -> None:
        _check_options("raycasting", None, None, value, self._zoom, None)
        self._view = value.lower()
        self._applied.pop("pose", None)   # framed again, even from the same view

    @property
    def zoom(self) -> float:
        return self._zoom

    @zoom.setter
    def zoom(self, value: float) -> None:
        if not _positive_number(value):
            raise ArgumentError(f"zoom must be a positive number, got {value!r}")
        self._zoom = float(value)

    @property
    def size(self) -> tuple[int, int]:
        return self._size

    @size.setter
    def size(self, value: tuple[int, int]) -> None:
        self._size = _check_size(value)

    @property
    def shading(self) -> bool:
        return self._shading

    @shading.setter
    def shading(self, value: bool) -> None:
        self._shading = bool(value)

    @property
    def seed(self) -> int | None:
        return self._seed

    @seed.setter
    def seed(self, value: int | None) -> None:
        if value is not None:
            _check_options("raycasting", None, None, None, 1.0, value)
        self._seed = value

    def info(self) -> dict[str, Any]:
        """The loaded volume's facts as the module gives them (``volume_info``): resolution, spacing,
        affine, modality, intensity range, histogram; ``body_mask``: None, or the voxels the body
        mask kept and removed."""
        info = self._live().volume_info()
        info["body_mask"] = dict(self._body) if self._body is not None else None
        return info

    @property
    def description(self) -> dict[str, Any]:
        """The scene's complete description (tables of settings, as a scene file holds them)."""
        return self._live().scene_description()

    def apply_description(self, description: dict[str, Any]) -> None:
        """Applies tables of a scene description (``pyzendral.scene.read_scene_file`` reads them from a
        TOML file): any subset, the rest stays. A description without a camera leaves the framing to
        ``view`` and ``zoom``; one with a renderer or film sets ``renderer`` and ``size``.

        Raises
        ------
        ZendralError
            The renderer's line when it cannot take the tables.
        """
        core = self._live()
        self._apply()
        apply_scene(description, core)
        applied = core.scene_description()
        names = {code: name for name, code in RENDERER_TYPES.items()}
        self._renderer = names.get(applied["visualizer"]["rendererType"], self._renderer)
        self._shading = self._core_shading = bool(applied["visualizer"].get("shading", True))
        self._size = (applied["film"]["width"], applied["film"]["height"])
        self._applied.update(renderer=self._renderer, film=self._size)
        if "transfer_function" in description:
            self._applied["colouring"] = (self._preset, self._transfer_function)
        if "camera" not in description:
            self._applied.pop("pose", None)

    def rotate(self, x_degrees: int, y_degrees: int) -> None:
        """Turns the volume about its x and then its y axis (whole degrees); the camera stays. A new
        ``view`` undoes the turns."""
        for value in (x_degrees, y_degrees):
            if not (isinstance(value, numbers.Integral) and not isinstance(value, bool)):
                raise ArgumentError(f"rotate takes whole degrees, got {value!r}")
        self._apply()
        self._live().rotate_volume_x_y_axis(int(x_degrees), int(y_degrees))

    def add_mesh(self, mesh: str | os.PathLike[str] | tuple[Any, Any], colour: Any = "white") -> None:
        """Adds a triangle mesh: a mesh file (PLY, OBJ, STL, glTF ...) or a (vertices, faces) pair of
        arrays, in patient millimetres (LPS). A volume renderer becomes "volume-surfaces" so it shows.

        Raises
        ------
        InputError
            A mesh file that cannot be read, or arrays that are no triangle mesh (one line).
        """
        from .surfaces import mesh_tables, write_mesh_arrays

        core = self._live()
        try:
            if isinstance(mesh, (str, os.PathLike)):
                table = mesh_tables([(os.fspath(mesh), colour)])[0]
            else:
                vertices, faces = mesh
                table = {"file": write_mesh_arrays(vertices, faces), "color": list(_labels.parse_colour(colour))}
        except (TypeError, ValueError) as error:
            raise InputError(_first_line(error)) from None
        if self._renderer in ("raycasting", "realistic"):
            self._renderer = "volume-surfaces"
        self._apply()
        meshes = core.scene_description().get("mesh", [])
        core.apply_scene_description({"mesh": meshes + [table]})

    @property
    def session(self) -> Any:
        """The extension module's session this scene renders with (``pyzendral_core.Session``): its
        methods are the module's functions, answering False where the scene raises."""
        return self._live()._session

    # -- rendering --

    def render(self, passes: int | None = None, denoise: bool = False,
               progress: bool | Callable[[int, int, float], Any] = True) -> Image:
        """Renders ``passes`` passes into a new average and returns the ``Image`` (with its linear
        planes).

        Parameters
        ----------
        passes : int, optional
            1 to the pass limit; 8 for ray casting and 256 for the path-traced renderers by default.
        denoise : bool
            The radiance denoised by Intel Open Image Denoise (the pyoidn package), guided by the
            film's albedo and normal.
        progress : bool or callable
            True: a bar (tqdm; Jupyter's widget in a notebook) on a terminal or in a notebook.
            A function is called instead after each batch of passes with (passes done, passes
            asked, seconds so far).

        Raises
        ------
        RenderError
            The render failed in the renderer (its line), or the denoiser is missing.
        """
        core = self._live()
        default = DEFAULT_PASSES.get(self._renderer, DEFAULT_PASSES["realistic"])
        passes = _check_passes(default if passes is None else passes)
        if denoise:
            from .denoise import DenoiserError, check_available

            try:
                check_available()
            except DenoiserError as error:
                raise RenderError(f"denoise: {error}") from None
        self._apply()
        core.set_film_size(*self._size)   # a new average (the film stays)
        if self._seed is not None:
            core.set_seed(int(self._seed))
        report = progress if callable(progress) else None
        bar = _progress_bar(passes, report is None and progress and _progress_shown())
        done, batch, elapsed = 0, 1, 0.0
        try:
            while done < passes:
                result = core.render_passes(min(batch, passes - done))
                if result["rendered"] == 0:
                    raise RenderError(f"the scene took no further pass after {done} (its film's pass limit)")
                done += result["rendered"]
                seconds = result["ms"] / 1000.0
                elapsed += seconds
                if bar is not None:
                    bar.update(result["rendered"])
                if report is not None:
                    report(done, passes, elapsed)
                batch = max(1, min(64, int(_BATCH_SECONDS / seconds))) if seconds > 0 else 64
        finally:
            if bar is not None:
                bar.close()
        self._last = self._image(core, done, denoise)
        return self._last

    def _image(self, core, passes, denoise):
        rgba = core.get_final_result_uchar4_buffer()
        planes = core.get_film_planes()
        description = core.scene_description()
        exposure = description["camera"]["exposure"]
        alpha_output = bool(description["film"]["alphaOutput"])
        radiance = planes["radiance"]
        if denoise:
            from .denoise import DenoiserError

            try:
                radiance, rgba = _denoised(planes, exposure, alpha_output)
            except DenoiserError as error:
                raise RenderError(f"denoise: {error}") from None
        guided = bool((planes["depth"] > 0).any())
        return Image(rgba, radiance=radiance, albedo=planes["albedo"] if guided else None,
                     normal=planes["normal"] if guided else None, exposure=exposure, alpha_output=alpha_output,
                     passes=passes)

    def show(self, passes: int | None = None, **render_options: Any) -> Image | None:
        """Renders and shows the image inline in Jupyter (elsewhere returns it: an ``Image``)."""
        image = self.render(passes, **render_options)
        return _display(image)

    def _picture(self):
        """The last image rendered, or a quick render of the scene as it stands; None when closed."""
        if self._last is None and self._session is not None:
            self.render(PREVIEW_PASSES.get(self._renderer, PREVIEW_PASSES["realistic"]), progress=False)
        return self._last

    def _repr_png_(self) -> bytes | None:
        picture = self._picture()
        return None if picture is None else picture.png()

    # -- lifetime --

    def close(self) -> None:
        """Frees the scene's memory; the scene can no longer render. Calling it again does nothing."""
        session, self._session = self._session, None
        if session is not None:
            with _log.into_logging():
                session.close()
        folders = getattr(self, "_folders", None)
        if folders is not None:
            folders.close()

    def __enter__(self) -> Scene:
        return self

    def __exit__(self, *exc: object) -> bool:
        self.close()
        return False

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:
            pass

    def _state(self):
        colouring = (f"preset {self._preset}" if self._transfer_function is None
                     else f"transfer function {self._transfer_function}")
        seed = "" if self._seed is None else f", seed {self._seed}"
        closed = ", closed" if self._session is None else ""
        return (f"{self._renderer}, {colouring}, view {self._view}, zoom {self._zoom:g}, "
                f"{self._size[0]} x {self._size[1]}{seed}{closed}")

    def __repr__(self) -> str:
        return f"<pyzendral.Scene of {self._source!r}: {self._state()}>"

    def _repr_html_(self) -> str:
        import base64

        picture = self._picture()
        image = "" if picture is None else (f'<img src="data:image/png;base64,{base64.b64encode(picture.png()).decode()}"'
                                            f' width="{picture.width}"><br>')
        return (f"<div>{image}<b>pyzendral.Scene</b> of {html.escape(repr(self._source))}<br>"
                f"{html.escape(self._state())}</div>")


def _display(image):
    try:
        from IPython import get_ipython
        from IPython.display import display
    except ImportError:
        return image
    if get_ipython() is None:
        return image
    display(image)
    return None


def show(what: Scene | VolumeLike, passes: int | None = None, **options: Any) -> Image | None:
    """Renders and shows the image inline in Jupyter; elsewhere returns it.

    Parameters
    ----------
    what : Scene or anything ``open`` takes
        A volume is rendered in a scene of its own, made with ``options``.
    passes : int, optional
        As for ``Scene.render``.
    **options
        ``Scene``'s keywords, and ``render``'s ``denoise`` and ``progress``.

    Returns
    -------
    Image or None
        None where the image was shown inline.
    """
    if isinstance(what, Scene):
        return what.show(passes, **options)
    render_options = {key: options.pop(key) for key in ("denoise", "progress") if key in options}
    with Scene(what, **options) as scene:
        return scene.show(passes, **render_options)
