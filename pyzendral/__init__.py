"""Convenience layer over the ``pyzendral_core`` extension module.

    import pyzendral as zdl

    zdl.init()
    zdl.load_data_from_dcm("DcmFileDir", renderer="realistic", res=(1024, 768),
                           datamapper=zdl.preset_path("CT-Bone"))
    zdl.rotate_volume_x_y_axis(90, 0)
    zdl.rendering_and_save_to_png(128, png="demo")   # Save/RenderedImages/demo.png
    zdl.release()

The extension module is imported on first use, so ``import pyzendral`` stays cheap; the
module's other functions (``rendering``, ``get_final_result_uchar4_buffer``, ...) are
reachable under the same names. ``write_phantom`` writes a synthetic CT series to try
things on; ``PRESETS`` names the transfer-function files that ``preset_path`` locates.
"""

import os

from .presets import PRESETS, preset_path

__all__ = ["init", "load_data_from_dcm", "rotate_volume_x_y_axis", "rendering_and_save_to_png", "release",
           "write_phantom", "preset_path", "PRESETS", "RENDERERS"]

RENDERERS = ("raycasting", "realistic")

# Functions of the extension module handed through unchanged.
_PASSED_THROUGH = ("HelloWorld", "help", "init_scene_from_dcm", "init_scene_from_scene_file", "rendering",
                   "rendered_result_save_to_png", "copy_final_result_uchar4_buffer",
                   "get_final_result_uchar4_buffer")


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


def load_data_from_dcm(dcm_dir, renderer="raycasting", res=(1024, 768), datamapper=None):
    """Builds a scene around the DICOM series in ``dcm_dir`` (a folder of ``.dcm`` slices).

    ``renderer``: "raycasting" (emission-absorption ray casting) or "realistic" (volume path
    tracing). ``res``: film (width, height); the module clamps each side to [128, 2048].
    ``datamapper``: a transfer-function ``.txt`` file, e.g. ``preset_path("CT-Bone")``; None uses
    the built-in default. Returns True when the scene is ready to render; the reasons for a
    False are on the console.
    """
    if renderer not in RENDERERS:
        raise ValueError(f"renderer must be one of {', '.join(RENDERERS)}, got {renderer!r}")
    keywords = {"renderer": renderer, "res": tuple(res)}
    if datamapper is not None:
        keywords["datamapper"] = os.fspath(datamapper)
    return _core().init_scene_from_dcm(os.fspath(dcm_dir), **keywords)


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
