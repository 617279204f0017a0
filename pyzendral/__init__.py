"""Convenience layer over the ``pyzendral_core`` extension module.

    import pyzendral as zdl

    zdl.init()
    zdl.load_data_from_dcm("DcmFileDir", renderer="realistic", res=(1024, 768),
                           preset="auto", view="anterior", seed=7)
    zdl.rendering_and_save_to_png(128, png="demo")   # Save/RenderedImages/demo.png
    zdl.release()

Volumes from NumPy and research formats go the same way::

    zdl.load_array(array, spacing=(0.8, 0.8, 2.0), origin=(0, 0, 0), direction=np.eye(3), modality="CT")
    zdl.load_volume("ct.nii.gz", labels="organs.nii.gz", show=[2, 3], preset="CT-Bone")

``array[k, j, i]`` is voxel (i, j, k), which lies at ``origin + direction @ (i*sx, j*sy, k*sz)`` in
the patient frame (LPS, mm): a C-ordered array indexed [z, y, x] is read as it is, and so is any
other order or strided slice (the renderer reads through the strides, without a copy).

The extension module is imported on first use, so ``import pyzendral`` stays cheap; the
module's other functions (``rendering``, ``get_final_result_uchar4_buffer``, ``volume_info``,
...) are reachable under the same names. ``write_phantom`` writes a synthetic CT series to try
things on; ``PRESETS`` names the transfer-function presets, ``VIEWS`` the named views.

The object API holds scenes of its own and raises ``ZendralError`` subclasses (``pyzendral.errors``)
instead of answering False::

    vol = zdl.open("ct_series/")
    with zdl.Scene(vol, renderer="realistic", preset="CT-Bone", view="anterior", seed=7) as scene:
        scene.render(passes=64).save("out/cinematic.jpg")
"""

import builtins
import functools
import inspect
import math
import numbers
import os
import re
import tempfile

from . import labels as _labels
from .errors import ArgumentError, PresetError, ZendralError
from .presets import PRESETS, canonical_name, modality_preset, preset_for_volume, preset_path
from .volume_files import Volume, VolumeInputError, input_kind, read_volume
from .log import set_log_level  # the core's lines in logging: pyzendral.log

__all__ = ["open", "Scene", "Image", "ZendralError", "init", "load_data_from_dcm", "load_array", "load_volume", "input_kind", "read_volume", "apply_preset", "set_view", "rotate_volume_x_y_axis",
           "rendering_and_save_to_png", "release", "write_phantom", "show", "preset_path", "PRESETS", "RENDERERS", "VIEWS"]

RENDERERS = ("raycasting", "realistic")
# Named views of the patient, head up (superior and inferior with the anterior side up).
VIEWS = ("anterior", "posterior", "left", "right", "superior", "inferior")

# Functions of the extension module handed through unchanged.
_PASSED_THROUGH = ("HelloWorld", "help", "init_scene_from_dcm", "init_scene_from_array", "init_scene_from_scene_file",
                   "rendering",
                   "rendered_result_save_to_png", "copy_final_result_uchar4_buffer",
                   "get_final_result_uchar4_buffer", "get_film_planes", "shutdown", "set_datamapper", "set_seed", "volume_info", "device_info")


class TransferFunctionError(PresetError):
    """A transfer-function file holding a value the module cannot read as a number; one line."""


# The module lets its number-parsing errors reach the caller as they are (the C++ library's
# texts); the loaders here turn them into one line naming the file and, when found, the number.
_CORE_NUMBER_ERRORS = {"stod argument out of range", "invalid stod argument"}
_EXPONENT_NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)[eE][-+]?\d+")


def _out_of_range_number(path):
    try:
        with builtins.open(path, encoding="ascii", errors="replace") as file:
            text = file.read(64 << 20)
    except OSError:
        return None
    for match in _EXPONENT_NUMBER.finditer(text):
        value = float(match.group(0))
        if math.isinf(value) or (value == 0 and re.search(r"[1-9]", match.group(0).split("e")[0].split("E")[0])):
            return match.group(0)
    return None


def _transfer_function_numbers(loader):
    """The loader, with the module's number errors from its ``datamapper`` file as one line."""
    signature = inspect.signature(loader)

    @functools.wraps(loader)
    def load(*args, **kwargs):
        try:
            return loader(*args, **kwargs)
        except (IndexError, ValueError) as error:
            path = signature.bind(*args, **kwargs).arguments.get("datamapper")
            line = _number_error(path, error)
            if line is None:
                raise
            raise line from None
    return load


def _number_error(path, error):
    """TransferFunctionError for a number error of the module reading the file path; else None."""
    if path is None or str(error) not in _CORE_NUMBER_ERRORS:
        return None
    path = os.fspath(path)
    if isinstance(error, IndexError):
        number = _out_of_range_number(path)
        what = (f"the number {number} lies beyond the range of a double" if number
                else "a number lies beyond the range of a double")
    else:
        what = "a value where a number belongs is no number"
    return TransferFunctionError(f"transfer-function file {path}: {what}")


def _core():
    import pyzendral_core

    return pyzendral_core


# The object API, imported on first use.
_OBJECTS = {"open": "objects", "Scene": "objects", "VolumeSource": "objects", "Image": "image", "errors": "errors",
            "find_series": "dicom_series"}


def __getattr__(name):
    if name in _PASSED_THROUGH:
        return getattr(_core(), name)
    if name in _OBJECTS:
        import importlib

        module = importlib.import_module(f"{__name__}.{_OBJECTS[name]}")
        return module if name == _OBJECTS[name] else getattr(module, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(__all__) | set(_PASSED_THROUGH) | set(_OBJECTS))


def init():
    """Initialises the renderer once per process: lists the CUDA devices and creates the ``Save/``
    folders in the current directory. Later calls do nothing."""
    _core().init()


def _check_view(view, zoom):
    if not isinstance(view, str) or view.lower() not in VIEWS:
        raise ArgumentError(f"view must be one of {', '.join(VIEWS)}, got {view!r}")
    if not _positive_number(zoom):
        raise ArgumentError(f"zoom must be a positive number, got {zoom!r}")


def _positive_number(value):
    return (isinstance(value, numbers.Real) and not isinstance(value, bool) and math.isfinite(value)
            and value > 0)


@_transfer_function_numbers
def load_data_from_dcm(dcm_dir, renderer="raycasting", res=(1024, 768), datamapper=None, preset=None, view=None,
                       zoom=1.0, seed=None):
    """Builds a scene around the DICOM series in ``dcm_dir`` (a folder of ``.dcm`` slices).

    ``renderer``: "raycasting" (emission-absorption ray casting) or "realistic" (volume path
    tracing). ``res``: film (width, height); the module clamps each side to [128, 2048].
    ``datamapper``: a transfer-function ``.txt`` file. ``preset``: instead, a preset name from
    ``PRESETS``, made for this series' values once it is loaded (see ``apply_preset``), or "auto"
    for the series' modality (CT-Bone for CT, MR-Default for MR, else the built-in default).
    Neither: the built-in default transfer function. ``view``: one of ``VIEWS`` (see ``set_view``);
    None keeps the volume as the module places it. ``seed``: seeds the generator the scene set-up
    and the passes draw from, so that the same seed gives the same image.
    Returns True when the scene is ready to render; the reasons for a False are on the console.
    """
    preset = _check_options(renderer, datamapper, preset, view, zoom, seed)
    core, keywords = _seeded_core(renderer, res, datamapper, seed)
    if not core.init_scene_from_dcm(os.fspath(dcm_dir), **keywords):
        return False
    return _finish(preset, datamapper, view, zoom)


def apply_preset(name, mask_lines=None, fallback=None, level=0.0, width=1.0):
    """Applies the transfer-function preset ``name`` to the loaded scene, made for its values: CT
    nodes at their Hounsfield values whatever the series' range, MR-Default windowed to the series'
    histogram. "auto" picks by the series' modality (``fallback`` for one without a preset; without
    either the built-in default stays). ``mask_lines``: the label lines of
    ``pyzendral.labels.mask_transfer_function`` to add. ``level`` and ``width`` move and stretch the
    preset like a viewer's window (``pyzendral.presets.shifted_nodes``). Returns True when applied."""
    return _apply_preset(_core(), name, mask_lines, fallback, level, width)


def _apply_preset(core, name, mask_lines=None, fallback=None, level=0.0, width=1.0):
    info = core.volume_info()
    if not info:
        return False
    if str(name).lower() == "auto":
        name = modality_preset(info["modality"]) or fallback
        if name is None and mask_lines is None:
            return True   # no preset for this modality: the built-in default stays
        name = name or "MR-Default"
    text = preset_for_volume(name, info, level=level, width=width)
    return _apply_text(text if mask_lines is None else _labels.with_labels(text, mask_lines), core)


def _apply_text(text, core=None):
    """Applies a transfer function given as the text of its file to the scene of ``core`` (the module's)."""
    handle, path = tempfile.mkstemp(prefix="zendral-", suffix=".txt")
    try:
        with os.fdopen(handle, "w", encoding="ascii") as file:
            file.write(text)
        return bool((core or _core()).set_datamapper(path))
    finally:
        os.unlink(path)


def _check_options(renderer, datamapper, preset, view, zoom, seed):
    """The checks shared by the loaders; the preset's canonical name (or "auto", or None)."""
    if renderer not in RENDERERS:
        raise ArgumentError(f"renderer must be one of {', '.join(RENDERERS)}, got {renderer!r}")
    if datamapper is not None and preset is not None:
        raise ArgumentError("give either datamapper or preset, not both")
    if preset is not None and str(preset).lower() != "auto":
        preset = _preset_name(preset)
    if view is not None:
        _check_view(view, zoom)
    if seed is not None and not (isinstance(seed, numbers.Integral) and not isinstance(seed, bool)
                                 and 0 <= seed < 2**32):
        raise ArgumentError(f"seed must be a whole number within 0..{2**32 - 1}, got {seed!r}")
    return preset


def _preset_name(name):
    """The preset's own spelling; PresetError (one line) for an unknown name."""
    try:
        return canonical_name(name)
    except ValueError as error:
        raise PresetError(str(error)) from None


def _film_size(res):
    """res as (width, height); ValueError, one line, for anything else (the module clamps the sides)."""
    try:
        width, height = res
    except (TypeError, ValueError):
        width = height = None
    if not all(isinstance(side, numbers.Integral) and not isinstance(side, bool) and abs(side) < 2**31
               for side in (width, height)):
        raise ArgumentError(f"res must be (width, height), two whole numbers of pixels, got {res!r}")
    return int(width), int(height)


def _seeded_core(renderer, res, datamapper, seed, core=None):
    """The module (or the session ``core``), seeded when asked, and the keywords of its scene set-up calls."""
    keywords = {"renderer": renderer, "res": _film_size(res)}
    if datamapper is not None:
        keywords["datamapper"] = os.fspath(datamapper)
    core = core or _core()
    if seed is not None:
        core.set_seed(int(seed))
    return core, keywords


def _finish(preset, datamapper, view, zoom, mask_lines=None, fallback=None, core=None):
    """After a load: the transfer function (a preset made for the volume, or the file with the
    label lines added) and the view."""
    core = core or _core()
    if mask_lines is not None and datamapper is not None:
        with builtins.open(datamapper, encoding="ascii", errors="replace") as file:
            if not _apply_text(_labels.with_labels(file.read(), mask_lines), core):
                return False
    elif preset is not None or mask_lines is not None:
        if not _apply_preset(core, preset or "auto", mask_lines, fallback):
            return False
    return view is None or _set_view(core, view, zoom)


def _mask(volume, label_source, show, colours, mode):
    """(the compacted label array on the volume's grid, the transfer-function lines for it)."""
    try:
        names = _labels.label_names(label_source)
        on_grid = _labels.label_volume(label_source, volume)
        chosen = _labels.choose(_labels.labels_present(on_grid), show, names)
        if colours:   # a segment's colour may be given by its name too
            colours = {_labels.choose(chosen, [label], names)[0] if isinstance(label, str) else label: colour
                       for label, colour in colours.items()}
    except VolumeInputError as error:
        if not isinstance(label_source, (str, os.PathLike)) or os.fspath(label_source) in str(error):
            raise
        raise VolumeInputError(f"label file {os.fspath(label_source)}: {error}") from None
    palette = _labels.label_colours(chosen, colours, names)
    compact = _labels.compact_labels(on_grid, chosen, merge=mode == "cut")
    return compact, _labels.mask_transfer_function(len(chosen), mode, palette)


@_transfer_function_numbers
def load_array(array, spacing=None, origin=None, direction=None, modality="", labels=None, show=None,
               colours=None, mode="colour", renderer="raycasting", res=(1024, 768), datamapper=None, preset=None,
               view=None, zoom=1.0, seed=None):
    """Builds a scene around a 3-D NumPy array, as ``load_data_from_dcm`` does around a series.

    ``array[k, j, i]`` is voxel (i, j, k): any integer or float dtype, any order (read through its
    strides, without a copy). ``spacing``: (x, y, z) in mm (default 1). ``origin``: the patient
    position (LPS, mm) of voxel (0, 0, 0). ``direction``: 3 x 3, its columns the patient directions
    of x, y and z (default the identity). ``modality``: "CT", "MR", ... (picks the "auto" preset).
    ``labels``: an integer array on the same grid, a label file or a ``Volume`` (resampled onto
    the grid with nearest neighbour); ``show``: the labels to use (default all); ``colours``:
    {label: name or "#rrggbb"}; ``mode``: "colour" (chosen labels in colour over the volume), "only"
    (just the chosen labels) or "cut" (the chosen labels cut away). Other options as for
    ``load_data_from_dcm``. An array holding NaN or infinity is refused (one line, False).
    """
    import numpy as np

    if not isinstance(array, np.ndarray):   # else the module's binding answers with a page of signatures
        raise ValueError(f"array must be a NumPy array (numpy.asarray makes one of nested lists), got "
                         f"{type(array).__name__}")
    if not isinstance(modality, str):
        raise ValueError(f'modality must be a string such as "CT" or "MR" ("" for none), got {modality!r}')
    volume = Volume(array, spacing if spacing is not None else (1.0, 1.0, 1.0),
                    origin if origin is not None else (0.0, 0.0, 0.0),
                    direction if direction is not None else [[1, 0, 0], [0, 1, 0], [0, 0, 1]], modality)
    return _load(volume, labels, show, colours, mode, renderer, res, datamapper, preset, view, zoom, seed)


def _load(volume, label_source, show, colours, mode, renderer, res, datamapper, preset, view, zoom, seed,
          fallback=None):
    preset = _check_options(renderer, datamapper, preset, view, zoom, seed)
    mask, mask_lines = (None, None) if label_source is None else _mask(volume, label_source, show, colours, mode)
    core, keywords = _seeded_core(renderer, res, datamapper, seed)
    if not core.init_scene_from_array(volume.array, spacing=volume.spacing, origin=volume.origin,
                                      direction=volume.direction, modality=volume.modality, labels=mask,
                                      **keywords):
        return False
    return _finish(preset, datamapper, view, zoom, mask_lines, fallback)


@_transfer_function_numbers
def load_volume(path, labels=None, show=None, colours=None, mode="colour", modality=None, renderer="raycasting",
                res=(1024, 768), datamapper=None, preset=None, view=None, zoom=1.0, seed=None):
    """Builds a scene around any volume input: a DICOM folder, a NIfTI, NRRD or MetaImage file (the
    kind told by ``input_kind``), placed in the patient frame. ``modality`` overrides the file's (a
    file without one is taken as CT when its values reach -500, as Hounsfield units of air do);
    the label options as for ``load_array``. VolumeInputError (one line) for an input that is no
    readable volume."""
    kind = input_kind(path)
    options = dict(renderer=renderer, res=res, datamapper=datamapper, preset=preset, view=view, zoom=zoom,
                   seed=seed)
    if kind == "dicom":
        if labels is None:
            return load_data_from_dcm(path, **options)
        return _load_dicom_with_labels(path, labels, show, colours, mode, options)
    volume = read_volume(path, kind)
    volume = _with_modality(volume, modality)
    return _load(volume, labels, show, colours, mode, fallback="MR-Default", **options)


def _with_modality(volume, modality=None):
    """A file's volume with its modality: ``modality`` if given, else the file's, else CT when its
    values reach -500 (Hounsfield units of air), else none."""
    import numpy as np

    guessed = modality or volume.modality or ("CT" if np.min(volume.array) <= -500 else "")
    return volume._replace(modality=str(guessed).upper())


def _load_dicom_with_labels(folder, label_source, show, colours, mode, options):
    """A series' grid is known once it is loaded: loaded once for it, then with the labels on it."""
    preset = _check_options(options["renderer"], options["datamapper"], options["preset"], options["view"],
                            options["zoom"], options["seed"])
    core = _core()
    if not core.init_scene_from_dcm(os.fspath(folder), res=tuple(options["res"])):
        return False
    mask, mask_lines = _mask(_loaded_grid(core), label_source, show, colours, mode)
    core, keywords = _seeded_core(options["renderer"], options["res"], options["datamapper"], options["seed"])
    if not core.init_scene_from_dcm(os.fspath(folder), labels=mask, **keywords):
        return False
    return _finish(preset, options["datamapper"], options["view"], options["zoom"], mask_lines)


def _loaded_grid(core):
    """The loaded volume's grid and placement, as a Volume of zeros (no voxels are copied)."""
    import numpy as np

    info = core.volume_info()
    affine = np.asarray(info["affine"], float)
    spacing = tuple(info["spacing"])
    return Volume(np.broadcast_to(np.float32(0), tuple(info["resolution"])[::-1]), spacing, tuple(affine[:3, 3]),
                  affine[:3, :3] / np.asarray(spacing), info["modality"])


def set_view(view, zoom=1.0):
    """Shows the loaded volume from a named view of the patient (one of ``VIEWS``, head up), framed so
    that it fills 90 % of the film's shorter side times ``zoom``; earlier turns are undone."""
    return _set_view(_core(), view, zoom)


def _set_view(core, view, zoom):
    _check_view(view, zoom)
    return bool(core.set_view(str(view).lower(), float(zoom)))


def rotate_volume_x_y_axis(x_add, y_add):
    """Turns the volume by ``x_add`` degrees about x and ``y_add`` about y (integers); the camera stays."""
    return _core().rotate_volume_x_y_axis(x_add, y_add)


def rendering_and_save_to_png(spp, png="img", denoise=False):
    """Renders ``spp`` sample passes and saves the result as ``Save/RenderedImages/<png>.png``.

    A trailing ".png" in ``png`` is dropped. ``denoise``: save the film's radiance denoised by
    Intel Open Image Denoise (``pyzendral.denoise``, the pyoidn package), guided by the film's
    albedo and normal planes, through the film's own exposure curve; where the denoiser cannot
    run, one Error line says why, the image is saved without it and the result is False (the
    denoising asked for did not happen). Returns True when both steps succeeded; nothing is saved
    after a failed rendering.
    """
    core = _core()
    if not core.rendering(spp):
        return False
    if denoise:
        return _save_denoised(core, png)
    return bool(core.rendered_result_save_to_png(png=png))


def _denoised(planes, exposure, alpha_output):
    """(the denoised radiance, its 8-bit RGBA through the film's exposure curve) of the film's planes,
    guided by albedo and normal where the renderer recorded them. DenoiserError when it cannot run."""
    from .denoise import denoise, film_bytes

    guided = bool((planes["depth"] > 0).any())   # renderers without feature planes leave them at zero
    clean = denoise(planes["radiance"], planes["albedo"] if guided else None, planes["normal"] if guided else None)
    return clean, film_bytes(clean, exposure, alpha_output)


def _save_denoised(core, png):
    from .denoise import DenoiserError

    name = png[:-4] if png.endswith(".png") else png
    planes = core.get_film_planes()
    if not planes:
        return False
    description = core.scene_description()
    try:
        _, rgba = _denoised(planes, description["camera"]["exposure"], description["film"]["alphaOutput"])
    except DenoiserError as error:
        print(f"Error: {error}: the image is saved without denoising", flush=True)
        core.rendered_result_save_to_png(png=png)
        return False
    from PIL import Image

    path = os.path.join("Save", "RenderedImages", name + ".png")
    try:
        Image.fromarray(rgba, "RGBA").save(path)
    except (OSError, ValueError) as error:
        print(f"Error: cannot save {path}: {error}", flush=True)
        return False
    return True


def show(what=None, **options):
    """Shows an image inline in Jupyter.

    ``show(volume_or_path, **scene_options)``: renders the volume (anything ``pyzendral.open`` takes)
    in a scene of its own with ``Scene``'s options (and ``passes``) and returns the ``Image``, which
    Jupyter shows; no other call is needed first. ``show(scene)`` renders that scene.
    ``show(passes)`` with a number: the module's loaded scene after ``passes`` more passes (see
    ``pyzendral.notebook``); outside IPython it returns it as a ``notebook.Frame``."""
    if what is None or (isinstance(what, numbers.Integral) and not isinstance(what, bool)):
        from .notebook import show as _show

        passes = options.pop("passes", 0) if what is None else what
        if options:
            raise ArgumentError(f"show(passes) of the module's scene takes no {', '.join(sorted(options))}")
        return _show(passes)
    from .objects import show as _show

    return _show(what, **options)


def release():
    """Frees the loaded scene; ``load_data_from_dcm`` can build a new one afterwards."""
    _core().release()


def write_phantom(out_dir, size=256, slices=96, **options):
    """Writes a synthetic CT series of a torso into ``out_dir``; see ``pyzendral.phantom.write_phantom``."""
    from .phantom import write_phantom as write

    return write(out_dir, size=size, slices=slices, **options)
