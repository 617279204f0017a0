"""Convenience layer over the ``pyzendral_core`` extension module.

    import pyzendral as zdl

    zdl.init()
    zdl.load_data_from_dcm("DcmFileDir", renderer="realistic", res=(1024, 768),
                           preset="auto", view="anterior", seed=7)
    zdl.rendering_and_save_to_png(128, png="demo")   # Save/RenderedImages/demo.png
    zdl.release()

The extension module is imported on first use, so ``import pyzendral`` stays cheap; the
module's other functions (``rendering``, ``get_final_result_uchar4_buffer``, ``volume_info``,
...) are reachable under the same names. ``write_phantom`` writes a synthetic CT series to try
things on; ``PRESETS`` names the transfer-function presets, ``VIEWS`` the named views.
"""

import os
import tempfile

from .presets import PRESETS, canonical_name, modality_preset, preset_for_volume, preset_path

__all__ = ["init", "load_data_from_dcm", "apply_preset", "set_view", "rotate_volume_x_y_axis",
           "rendering_and_save_to_png", "release", "write_phantom", "preset_path", "PRESETS", "RENDERERS", "VIEWS"]

RENDERERS = ("raycasting", "realistic")
# Named views of the patient, head up (superior and inferior with the anterior side up).
VIEWS = ("anterior", "posterior", "left", "right", "superior", "inferior")

# Functions of the extension module handed through unchanged.
_PASSED_THROUGH = ("HelloWorld", "help", "init_scene_from_dcm", "init_scene_from_scene_file", "rendering",
                   "rendered_result_save_to_png", "copy_final_result_uchar4_buffer",
                   "get_final_result_uchar4_buffer", "shutdown", "set_datamapper", "set_seed", "volume_info", "device_info")


def _core():
    import pyzendral_core

    return pyzendral_core


def __getattr__(name):
    if name in _PASSED_THROUGH:
        return getattr(_core(), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(__all__) | set(_PASSED_THROUGH))


def init():
    """Initialises the renderer once per process: lists the CUDA devices and creates the ``Save/``
    folders in the current directory. Later calls do nothing."""
    _core().init()


def _check_view(view, zoom):
    if str(view).lower() not in VIEWS:
        raise ValueError(f"view must be one of {', '.join(VIEWS)}, got {view!r}")
    if not float(zoom) > 0:
        raise ValueError(f"zoom must be positive, got {zoom!r}")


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
    if renderer not in RENDERERS:
        raise ValueError(f"renderer must be one of {', '.join(RENDERERS)}, got {renderer!r}")
    if datamapper is not None and preset is not None:
        raise ValueError("give either datamapper or preset, not both")
    if preset is not None and str(preset).lower() != "auto":
        preset = canonical_name(preset)
    if view is not None:
        _check_view(view, zoom)
    if seed is not None and not 0 <= int(seed) < 2**32:
        raise ValueError(f"seed must be within 0..{2**32 - 1}, got {seed!r}")
    keywords = {"renderer": renderer, "res": tuple(res)}
    if datamapper is not None:
        keywords["datamapper"] = os.fspath(datamapper)
    core = _core()
    if seed is not None:
        core.set_seed(int(seed))
    if not core.init_scene_from_dcm(os.fspath(dcm_dir), **keywords):
        return False
    if preset is not None and not apply_preset(preset):
        return False
    return view is None or set_view(view, zoom)


def apply_preset(name):
    """Applies the transfer-function preset ``name`` to the loaded scene, made for its values: CT
    nodes at their Hounsfield values whatever the series' range, MR-Default windowed to the series'
    histogram. "auto" picks by the series' modality. Returns True when applied."""
    core = _core()
    info = core.volume_info()
    if not info:
        return False
    if str(name).lower() == "auto":
        name = modality_preset(info["modality"])
        if name is None:
            return True   # no preset for this modality: the built-in default stays
    text = preset_for_volume(name, info)
    handle, path = tempfile.mkstemp(prefix="zendral-", suffix=".txt")
    try:
        with os.fdopen(handle, "w", encoding="ascii") as file:
            file.write(text)
        return bool(core.set_datamapper(path))
    finally:
        os.unlink(path)


def set_view(view, zoom=1.0):
    """Shows the loaded volume from a named view of the patient (one of ``VIEWS``, head up), framed so
    that it fills 90 % of the film's shorter side times ``zoom``; earlier turns are undone."""
    _check_view(view, zoom)
    return bool(_core().set_view(str(view).lower(), float(zoom)))


def rotate_volume_x_y_axis(x_add, y_add):
    """Turns the volume by ``x_add`` degrees about x and ``y_add`` about y (integers); the camera stays."""
    return _core().rotate_volume_x_y_axis(x_add, y_add)


def rendering_and_save_to_png(spp, png="img"):
    """Renders ``spp`` sample passes and saves the result as ``Save/RenderedImages/<png>.png``.

    A trailing ".png" in ``png`` is dropped. Returns True when both steps succeeded; nothing is
    saved after a failed rendering.
    """
    core = _core()
    return bool(core.rendering(spp)) and bool(core.rendered_result_save_to_png(png=png))


def release():
    """Frees the loaded scene; ``load_data_from_dcm`` can build a new one afterwards."""
    _core().release()


def write_phantom(out_dir, size=256, slices=96, **options):
    """Writes a synthetic CT series of a torso into ``out_dir``; see ``pyzendral.phantom.write_phantom``."""
    from .phantom import write_phantom as write

    return write(out_dir, size=size, slices=slices, **options)
