"""A studio environment made by the project: soft-box lights over a dim gradient, saved as EXR.

The image is equirectangular about the y axis as the renderer reads it: the first row looks
up (+y), the first column along +x, and the columns turn towards +z. The camera of the named
views sits on the -z side, so the key light comes from the camera's upper left, a dimmer fill
from its right and a rim light from behind.
"""

import os
import pathlib

import numpy as np

DEFAULT_STUDIO_PATH = pathlib.Path("Save") / "Environment" / "studio.exr"
WIDTH, HEIGHT = 1024, 512

# (direction towards the light, half-size across and along in tangent units, RGB radiance)
SOFT_BOXES = (
    ((-0.55, 0.65, -0.55), (0.30, 0.22), (22.0, 21.0, 19.5)),   # key: upper left, camera side
    ((0.85, 0.15, -0.45), (0.18, 0.30), (5.0, 5.4, 6.0)),       # fill: right, cooler
    ((0.15, 0.55, 0.85), (0.35, 0.08), (9.0, 8.6, 8.0)),        # rim: a strip behind and above
)


def _directions(u, v):
    theta = v[:, None] * np.pi
    phi = u[None, :] * 2.0 * np.pi
    return np.stack(np.broadcast_arrays(np.sin(theta) * np.cos(phi), np.cos(theta), np.sin(theta) * np.sin(phi)),
                    axis=-1)


def _smooth_box(coordinate, half_size, softness=0.25):
    """1 inside |coordinate| < half_size, falling smoothly to 0 over a fraction of it."""
    edge = half_size * softness
    t = np.clip((half_size - np.abs(coordinate)) / edge, 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def studio_environment(width=WIDTH, height=HEIGHT):
    """The studio as a float32 array [height, width, 3] of linear RGB radiance, each texel the
    radiance at its centre."""
    return studio_radiance((np.arange(width) + 0.5) / width, (np.arange(height) + 0.5) / height)


def studio_radiance(u, v):
    """The studio's radiance at image coordinates u (columns, 0..1) and v (rows, 0..1): a float32
    array [len(v), len(u), 3]; other renderers place their texels elsewhere."""
    d = _directions(np.asarray(u, dtype=np.float64), np.asarray(v, dtype=np.float64))
    y = d[..., 1]
    sky = np.array([0.060, 0.065, 0.075])
    floor = np.array([0.020, 0.018, 0.016])
    blend = np.clip(0.5 + 0.5 * y, 0.0, 1.0)[..., None] ** 1.5
    image = floor + (sky - floor) * blend
    for centre, (half_u, half_v), radiance in SOFT_BOXES:
        c = np.asarray(centre, dtype=np.float64)
        c /= np.linalg.norm(c)
        across = np.cross([0.0, 1.0, 0.0], c)
        across /= np.linalg.norm(across)
        along = np.cross(c, across)
        facing = d @ c
        with np.errstate(divide="ignore", invalid="ignore"):
            a = np.where(facing > 0, (d @ across) / facing, np.inf)
            b = np.where(facing > 0, (d @ along) / facing, np.inf)
        mask = _smooth_box(a, half_u) * _smooth_box(b, half_v)
        image = image + mask[..., None] * np.asarray(radiance)
    return image.astype(np.float32)


def write_exr(path, image):
    """Writes a float RGB array [height, width, 3] as an EXR file (ZIP compressed)."""
    import OpenEXR

    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    header = {"compression": OpenEXR.ZIP_COMPRESSION, "type": OpenEXR.scanlineimage}
    partial = path.with_name(f".{path.name}.partial-{os.getpid()}")
    try:
        with OpenEXR.File(header, {"RGB": np.ascontiguousarray(image, dtype=np.float32)}) as file:
            file.write(str(partial))
        os.replace(partial, path)
    finally:
        if partial.exists():
            partial.unlink()
    return path


def ensure_studio_environment(path=DEFAULT_STUDIO_PATH):
    """The studio environment's EXR file, written first when it is missing."""
    path = pathlib.Path(path)
    if not path.is_file():
        write_exr(path, studio_environment())
    return path
