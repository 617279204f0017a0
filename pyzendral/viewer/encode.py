"""Frames for the page: JPEG while the image changes (libjpeg-turbo through simplejpeg), PNG for
the last pass of an average, both from the module's [H, W, 4] bytes."""

import io

import numpy as np


def jpeg(image, quality=85):
    import simplejpeg

    rgb = np.ascontiguousarray(image[:, :, :3])
    return simplejpeg.encode_jpeg(rgb, quality=quality, colorspace="RGB", colorsubsampling="420")


def png(image):
    from PIL import Image

    buffer = io.BytesIO()
    Image.fromarray(np.ascontiguousarray(image[:, :, :3]), "RGB").save(buffer, format="PNG", compress_level=3)
    return buffer.getvalue()
