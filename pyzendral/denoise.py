"""Denoising of the path tracers' images with Intel Open Image Denoise (OIDN).

OIDN comes from the ``pyoidn`` package, which ships the library itself (but no C headers, so
the C++ core does not link it: the denoiser runs here, on the film's planes)::

    import pyzendral_core
    from pyzendral.denoise import denoise, film_bytes

    planes = pyzendral_core.get_film_planes()        # after rendering(spp)
    clean = denoise(planes["radiance"], planes["albedo"], planes["normal"])
    rgba = film_bytes(clean, exposure=0.5)           # the film's own 8-bit conversion

``denoise`` runs OIDN's "RT" filter on linear HDR radiance. The albedo and normal planes are
averages of each pass's first interaction, so at few passes they are noisy themselves: the
filter takes them as noisy (``cleanAux`` off). ``prefilter=True`` cleans each with a filter of
its own first and hands them over as clean, OIDN's choice for the best quality, at three to
eight times the cost (bench/README.md). Where a pixel saw the background, OIDN wants the
background's colour as its albedo; the film's albedo plane holds zero there, so the opacity
(the radiance's fourth channel, when given) adds the clamped radiance in that share.
A missing or failing pyoidn raises ``DenoiserError`` with a one-line reason.
"""

import atexit

import numpy as np

__all__ = ["DenoiserError", "denoise", "film_bytes", "QUALITIES"]

QUALITIES = ("high", "balanced", "fast")


class DenoiserError(RuntimeError):
    """The denoiser cannot run: pyoidn is missing, or OIDN refused (the message says which)."""


_device = None


def _oidn():
    try:
        import pyoidn
    except ImportError:
        raise DenoiserError("pyoidn is not installed (pip install pyoidn)") from None
    except OSError as error:   # the package is there, its shared library is not loadable
        raise DenoiserError(f"pyoidn cannot load Open Image Denoise: {error}") from None
    return pyoidn


def check_available():
    """Raises DenoiserError (one line) when the denoiser cannot run here."""
    _oidn()


def _committed_device(pyoidn):
    """One OIDN CPU device per process, made on first use and released at exit."""
    global _device
    if _device is None:
        try:
            device = pyoidn.Device()
            device.commit()
        except Exception as error:   # cffi and OIDN raise their own kinds
            raise DenoiserError(f"Open Image Denoise cannot start: {error}") from None
        problem = device.get_error()
        if problem:
            device.release()
            raise DenoiserError(f"Open Image Denoise cannot start: {problem}")
        _device = device
        atexit.register(_release_device)
    return _device


def _release_device():
    global _device
    if _device is not None:
        _device.release()
        _device = None


def _run_filter(images, quality, hdr=None, clean_aux=None):
    """One RT filter over the named H x W x 3 float32 images; returns the output image."""
    pyoidn = _oidn()
    device = _committed_device(pyoidn)
    first = next(iter(images.values()))
    output = np.empty_like(first)
    qualities = {"high": pyoidn.OIDN_QUALITY_HIGH, "balanced": pyoidn.OIDN_QUALITY_BALANCED,
                 "fast": pyoidn.OIDN_QUALITY_FAST}
    try:
        flt = pyoidn.Filter(device, pyoidn.OIDN_FILTER_TYPE_RT)
    except Exception as error:
        raise DenoiserError(f"Open Image Denoise cannot make its filter: {error}") from None
    try:
        for name, image in list(images.items()) + [("output", output)]:
            flt.set_image(name, image, pyoidn.OIDN_FORMAT_FLOAT3)
        if hdr is not None:
            flt.set_bool("hdr", hdr)
        if clean_aux is not None:
            flt.set_bool("cleanAux", clean_aux)
        flt.set_quality(qualities[quality])
        flt.commit()
        flt.execute()
        problem = device.get_error()
    except Exception as error:
        problem = str(error) or type(error).__name__
    finally:
        flt.release()
    if problem:
        raise DenoiserError(f"Open Image Denoise failed: {problem}")
    return output


def _rgb(image, name, shape):
    array = np.asarray(image)
    if array.ndim != 3 or array.shape[2] < 3 or array.shape[:2] != shape:
        raise ValueError(f"{name} must be an array of shape (H, W, 3) matching the radiance's {shape}, "
                         f"got {array.shape}")
    return np.ascontiguousarray(array[..., :3], dtype=np.float32)


def denoise(radiance, albedo=None, normal=None, *, prefilter=False, quality="high"):
    """The radiance denoised by OIDN's RT filter (HDR), guided by the albedo and normal planes.

    ``radiance``: linear, H x W x 3 or H x W x 4 (as ``get_film_planes()["radiance"]``; a fourth
    channel, the opacity, is passed through unchanged). ``albedo`` (in [0, 1]) and ``normal``
    (in [-1, 1]): H x W x 3, either or both may be None (a normal needs the albedo, as OIDN
    asks); with an opacity channel, the albedo of the share of a pixel that saw the background is
    the clamped radiance there. ``prefilter``: clean the guides first with filters of their own,
    then take them as noise-free; False (the default) hands them over as noisy. ``quality``:
    "high", "balanced" or "fast".
    Returns float32 of the radiance's shape; raises DenoiserError when the denoiser cannot run.
    """
    if quality not in QUALITIES:
        raise ValueError(f"quality must be one of {', '.join(QUALITIES)}, got {quality!r}")
    source = np.asarray(radiance)
    if source.ndim != 3 or source.shape[2] not in (3, 4) or 0 in source.shape:
        raise ValueError(f"radiance must be an array of shape (H, W, 3) or (H, W, 4), got {source.shape}")
    if normal is not None and albedo is None:
        raise ValueError("a normal plane needs the albedo plane too")
    shape = source.shape[:2]
    colour = _rgb(source, "radiance", shape)
    images = {"color": colour}
    if albedo is not None:
        guide = _rgb(albedo, "albedo", shape)
        if source.shape[2] == 4:
            background = 1.0 - np.clip(source[..., 3:4], 0.0, 1.0)
            guide = guide + background * np.clip(colour, 0.0, 1.0)
        images["albedo"] = np.clip(guide, 0.0, 1.0).astype(np.float32)
    if normal is not None:
        images["normal"] = np.clip(_rgb(normal, "normal", shape), -1.0, 1.0)
    clean = False
    if prefilter and albedo is not None:
        for name in ("albedo", "normal"):
            if name in images:
                images[name] = _run_filter({name: images[name]}, quality)
        clean = True
    result = _run_filter(images, quality, hdr=True, clean_aux=clean if albedo is not None else None)
    if source.shape[2] == 4:
        result = np.concatenate([result, source[..., 3:4].astype(np.float32)], axis=2)
    return result


def film_bytes(radiance, exposure, alpha_output=False):
    """The film's 8-bit RGBA image (H x W x 4, uint8) of a linear radiance (H x W x 3 or 4), by its own
    exposure curve (FilmView::convertSample): byte = trunc((1 - exp(-radiance * factor)) * 255.99) with
    factor = 1 / (1 - exposure), in single precision; alpha from the fourth channel when ``alpha_output``
    (else 255)."""
    source = np.asarray(radiance, dtype=np.float32)
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        factor = np.float32(1.0) / (np.float32(1.0) - np.float32(exposure))
        v = np.exp(-source[..., :3] * factor).astype(np.float32)
        t = (1.0 - v.astype(np.float64)).astype(np.float32)
        rgb = _truncated_bytes(t * np.float32(255.99))
        if alpha_output and source.shape[2] > 3:
            alpha = _truncated_bytes(source[..., 3] * np.float32(255.99))
        else:
            alpha = np.full(source.shape[:2], 255, np.uint8)
    return np.ascontiguousarray(np.concatenate([rgb, alpha[..., None]], axis=2))


def _truncated_bytes(values):
    """FilmView::truncatedByte: the integer part's low 8 bits; NaN and values beyond int32 give 0."""
    inside = (values > -2147483648.0) & (values < 2147483648.0)
    whole = np.where(inside, values, 0.0).astype(np.int64)
    return (whole & 0xFF).astype(np.uint8)
