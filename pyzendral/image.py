"""A rendered image: the film's 8-bit RGBA picture and, when the render kept them, its linear planes.

    img = scene.render(passes=64)
    np.asarray(img)          # H x W x 4 uint8, row 0 at the top
    img.radiance             # H x W x 4 float32, linear (RGB and opacity), or None
    img.save("out/shot.jpg") # the format by the extension; folders are made

Formats: ``.png`` (RGBA), ``.jpg``/``.jpeg`` (RGB: JPEG has no alpha; quality 95), ``.tif``/``.tiff``
(8-bit RGBA, or ``bits=16``: 16-bit RGBA from the linear radiance through the film's own exposure
curve, so that it holds the same picture with 256 times finer steps; without radiance the 8-bit
image scaled by 257), ``.exr`` (the linear radiance as float32 RGBA: what a compositor wants).
"""

from __future__ import annotations

import os
import pathlib
from typing import TYPE_CHECKING, Any

import numpy as np

from .errors import OutputError

if TYPE_CHECKING:
    import PIL.Image

__all__ = ["Image", "FORMATS", "output_format"]

FORMATS = {".png": "PNG", ".jpg": "JPEG", ".jpeg": "JPEG", ".tif": "TIFF", ".tiff": "TIFF", ".exr": "EXR"}


def _exposed(radiance, exposure):
    """The film's exposure curve (FilmView::convertSample) in float: 1 - exp(-radiance / (1 - exposure))."""
    factor = 1.0 / (1.0 - float(exposure))
    with np.errstate(over="ignore", invalid="ignore"):
        values = 1.0 - np.exp(-np.asarray(radiance[..., :3], np.float64) * factor)
    return np.nan_to_num(np.clip(values, 0.0, 1.0))


def output_format(path: str | os.PathLike[str]) -> str:
    """The format ``save`` writes ``path`` in ("PNG", "JPEG", "TIFF" or "EXR"), by its extension;
    OutputError (one line) for any other extension."""
    path = pathlib.Path(os.fspath(path))
    kind = FORMATS.get(path.suffix.lower())
    if kind is None:
        shown = f'the extension "{path.suffix}"' if path.suffix else "no extension"
        raise OutputError(f"{path}: {shown} is no image format written here: .png, .jpg, .jpeg, .tif, .tiff or .exr")
    return kind


class Image:
    """An image the renderer made.

    ``rgba``: H x W x 4 uint8. ``radiance``: H x W x 4 float32 linear (RGB, opacity), ``albedo`` and
    ``normal``: H x W x 3 float32, each None when not kept. ``exposure`` and ``alpha_output``: the film's
    settings its 8-bit image was made with; ``passes``: how many passes it averages.
    """

    def __init__(self, rgba: Any, radiance: np.ndarray | None = None, albedo: np.ndarray | None = None,
                 normal: np.ndarray | None = None, exposure: float | None = None, alpha_output: bool = False,
                 passes: int | None = None) -> None:
        rgba = np.asarray(rgba)
        if rgba.ndim != 3 or rgba.shape[2] != 4 or rgba.dtype != np.uint8:
            raise ValueError(f"an image is H x W x 4 uint8, got {rgba.shape} {rgba.dtype}")
        self.rgba = rgba
        self.radiance = radiance
        self.albedo = albedo
        self.normal = normal
        self.exposure = exposure
        self.alpha_output = bool(alpha_output)
        self.passes = passes

    @property
    def width(self) -> int:
        return int(self.rgba.shape[1])

    @property
    def height(self) -> int:
        return int(self.rgba.shape[0])

    @property
    def shape(self) -> tuple[int, ...]:
        return self.rgba.shape

    def __array__(self, dtype: Any = None, copy: bool | None = None) -> np.ndarray:
        if copy:
            return np.array(self.rgba, dtype=dtype)
        return self.rgba if dtype is None else self.rgba.astype(dtype, copy=False)

    def __repr__(self) -> str:
        passes = "" if self.passes is None else f", {self.passes} passes"
        planes = ", linear radiance" if self.radiance is not None else ""
        return f"<pyzendral.Image {self.width} x {self.height}{passes}{planes}>"

    def to_pil(self) -> PIL.Image.Image:
        """The image as a Pillow image (mode RGBA)."""
        from PIL import Image as PILImage

        return PILImage.fromarray(np.ascontiguousarray(self.rgba), "RGBA")

    def png(self) -> bytes:
        """The image as PNG bytes."""
        from .viewer import encode

        return encode.png(self.rgba)

    def _repr_png_(self) -> bytes:
        return self.png()

    def rgba16(self) -> np.ndarray:
        """16-bit RGBA: the radiance through the film's exposure curve when there is one, else the
        8-bit image scaled (x 257, so 255 becomes 65535)."""
        if self.radiance is None or self.exposure is None:
            return self.rgba.astype(np.uint16) * np.uint16(257)
        rgb = np.round(_exposed(self.radiance, self.exposure) * 65535.0).astype(np.uint16)
        if self.alpha_output:
            alpha = np.round(np.clip(np.nan_to_num(self.radiance[..., 3]), 0.0, 1.0) * 65535.0).astype(np.uint16)
        else:
            alpha = np.full(rgb.shape[:2], 65535, np.uint16)
        return np.concatenate([rgb, alpha[..., None]], axis=2)

    def save(self, path: str | os.PathLike[str], *, bits: int = 8, quality: int = 95) -> pathlib.Path:
        """Writes the image to ``path`` (folders are made); writes only that file.

        Parameters
        ----------
        path : str or os.PathLike
            Its extension picks the format: .png, .jpg/.jpeg, .tif/.tiff, .exr (the linear radiance).
        bits : int
            8, or 16 for a TIFF made from the linear radiance through the film's exposure curve.
        quality : int
            JPEG quality.

        Returns
        -------
        pathlib.Path
            The file written.

        Raises
        ------
        OutputError
            An unknown extension, an EXR without radiance, or a path that cannot be written (one line).
        """
        path = pathlib.Path(os.fspath(path))
        kind = output_format(path)
        if bits not in (8, 16):
            raise OutputError(f"{path}: bits must be 8 or 16, got {bits!r}")
        if bits == 16 and kind != "TIFF":
            raise OutputError(f"{path}: 16 bits per channel are written as TIFF (.tif), not {kind}")
        if kind == "EXR" and self.radiance is None:
            raise OutputError(f"{path}: this image kept no linear radiance to write as EXR")
        try:
            if path.parent != pathlib.Path(""):
                path.parent.mkdir(parents=True, exist_ok=True)
            if kind == "EXR":
                self._write_exr(path)
            elif kind == "TIFF" and bits == 16:
                import tifffile

                tifffile.imwrite(path, self.rgba16(), photometric="rgb", extrasamples=["unassalpha"],
                                 compression="zlib")
            elif kind == "JPEG":
                self.to_pil().convert("RGB").save(path, "JPEG", quality=int(quality))
            elif kind == "TIFF":
                self.to_pil().save(path, "TIFF", compression="tiff_deflate")
            else:
                self.to_pil().save(path, "PNG")
        except OSError as error:
            reason = error.strerror or str(error) or type(error).__name__
            raise OutputError(f"cannot write {path}: {reason}") from None
        return path

    def _write_exr(self, path):
        import OpenEXR

        header = {"compression": OpenEXR.ZIP_COMPRESSION, "type": OpenEXR.scanlineimage}
        pixels = np.ascontiguousarray(self.radiance, dtype=np.float32)
        channels = {"RGBA" if pixels.shape[2] == 4 else "RGB": pixels}
        with OpenEXR.File(header, channels) as file:
            file.write(str(path))
