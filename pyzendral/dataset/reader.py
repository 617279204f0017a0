"""The generator's output as a trainer reads it: (noisy, features, reference) NumPy arrays per item.

    from pyzendral.dataset import open_dataset

    data = open_dataset("Save/RenderedImages/DLData")
    for noisy, features, reference in data:          # or data[i]; len(data) items
        ...

No framework is imported: the object is a plain sequence (``len`` and indexing), so it serves a
PyTorch ``Dataset`` or a ``DataLoader`` with worker processes as it is (it pickles), a JAX or
TensorFlow input pipeline, or a loop. Arrays are float32, height x width x channels, rows top
first:

- with the feature planes (``feature_planes`` in the manifest): ``noisy`` and ``reference`` the
  linear radiance (RGBA, before exposure) from the EXR files, ``features`` albedo (3), normal
  (3) and depth (1) stacked into 7 channels;
- without them: ``noisy`` and ``reference`` the 8-bit RGBA images scaled to 0..1, and
  ``features`` an empty H x W x 0 array.

``source="png"`` reads the 8-bit images even when the EXR files are there.
"""

import pathlib

import numpy as np

from .run import MANIFEST


def read_exr(path):
    """The float32 planes of an EXR file written by the generator: H x W x C (C = 4, 3 or 1)."""
    import OpenEXR

    with OpenEXR.File(str(path)) as file:
        channels = file.channels()
        for name in ("RGBA", "RGB", "Z"):
            if name in channels:
                pixels = np.asarray(channels[name].pixels, dtype=np.float32)
                return pixels if pixels.ndim == 3 else pixels[..., None]
        first = next(iter(channels.values()))
        pixels = np.asarray(first.pixels, dtype=np.float32)
        return pixels if pixels.ndim == 3 else pixels[..., None]


def read_png(path):
    """An 8-bit image as uint8 H x W x 4 (RGBA)."""
    from PIL import Image

    with Image.open(path) as image:
        return np.asarray(image.convert("RGBA"), dtype=np.uint8)


class TrainingImages:
    """The items of a manifest, by n: ``data[i]`` is (noisy, features, reference); ``data.rows[i]``
    the item's manifest row (every parameter and file name)."""

    def __init__(self, out_dir, source="auto", with_rows=False):
        import pyarrow.parquet as pq

        if source not in ("auto", "png", "exr"):
            raise ValueError(f"source must be auto, png or exr, got {source!r}")
        self.out_dir = pathlib.Path(out_dir)
        path = self.out_dir / MANIFEST
        if not path.is_file():
            raise FileNotFoundError(f"no manifest in {self.out_dir}: {path} is missing")
        self.rows = sorted(pq.read_table(path).to_pylist(), key=lambda row: row["n"])
        self.source = source
        self.with_rows = with_rows
        if source == "exr" and not all(row["feature_planes"] for row in self.rows):
            raise ValueError(f"{path} lists items without feature planes: their EXR files were not written")

    def __len__(self):
        return len(self.rows)

    def _exr(self, row):
        return self.source != "png" and bool(row["feature_planes"])

    def __getitem__(self, index):
        row = self.rows[index]
        folder = self.out_dir
        if self._exr(row):
            noisy = read_exr(folder / row["noisy_exr"])
            reference = read_exr(folder / row["reference_exr"])
            features = np.concatenate([read_exr(folder / row["albedo_exr"]), read_exr(folder / row["normal_exr"]),
                                       read_exr(folder / row["depth_exr"])], axis=-1)
        else:
            noisy = read_png(folder / row["noisy_png"]).astype(np.float32) / 255.0
            reference = read_png(folder / row["reference_png"]).astype(np.float32) / 255.0
            features = np.zeros(noisy.shape[:2] + (0,), np.float32)
        sample = (noisy, features, reference)
        return sample + (row,) if self.with_rows else sample

    def __iter__(self):
        for index in range(len(self)):
            yield self[index]


def open_dataset(out_dir, source="auto", with_rows=False):
    """The generator's output in ``out_dir`` as a sequence of (noisy, features, reference) arrays
    (with the manifest row as a fourth element when ``with_rows``)."""
    return TrainingImages(out_dir, source=source, with_rows=with_rows)
