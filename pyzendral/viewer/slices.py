"""Axial, coronal and sagittal slices through a point, resampled in the patient frame (LPS, mm) from
the loaded voxels, so an oblique or tilted series shows true anatomy, windowed in the volume's values.

Each slice is shown as radiologists read it: axial from the feet with the patient's right on the
left and anterior up, coronal from the front, sagittal with anterior on the left; head up in both.
"""

import base64
import io

import numpy as np

# name: (the patient axis across the image and its direction, the axis down the image and its direction,
# the axis the slice is normal to). Axes: 0 x (to the left), 1 y (to the back), 2 z (to the head).
PLANES = {"axial": ((0, 1), (1, 1), 2), "coronal": ((0, 1), (2, -1), 1), "sagittal": ((1, 1), (2, -1), 0)}


def box(affine, voxels):
    """(low, high) corners in mm of the box around the voxel centres; ``voxels`` along x, y, z."""
    n = np.asarray(voxels, float) - 1.0
    corners = np.array([[i, j, k, 1.0] for i in (0, n[0]) for j in (0, n[1]) for k in (0, n[2])])
    placed = corners @ np.asarray(affine, float).reshape(4, 4).T
    return placed[:, :3].min(axis=0), placed[:, :3].max(axis=0)


class Slicer:
    """Slices of ``array`` ([z, y, x] voxels) placed by ``affine`` (4 x 4, voxel index (x, y, z) to LPS mm)."""

    def __init__(self, array, affine, background):
        self.array = array
        self.affine = np.asarray(affine, float).reshape(4, 4)
        self.inverse = np.linalg.inv(self.affine)
        self.background = float(background)
        self.low, self.high = box(self.affine, array.shape[::-1])

    def centre(self):
        return ((self.low + self.high) / 2.0).tolist()

    def value(self, point):
        """The volume's value at a point (mm), linearly interpolated; None outside."""
        from scipy.ndimage import map_coordinates

        x, y, z = (self.inverse @ np.append(np.asarray(point, float), 1.0))[:3]
        shape = self.array.shape
        if not (0 <= x <= shape[2] - 1 and 0 <= y <= shape[1] - 1 and 0 <= z <= shape[0] - 1):
            return None
        return float(map_coordinates(self.array, [[z], [y], [x]], order=1)[0])

    def plane(self, name, point, size):
        """(the slice [rows, cols] in the volume's values, its geometry for the page) through ``point``:
        the box's longest side over ``size`` pixels, the same millimetres per pixel on every slice."""
        from scipy.ndimage import map_coordinates

        (across, a_sign), (down, d_sign), normal = PLANES[name]
        pixel = float((self.high - self.low).max()) / size
        start = {axis: (self.low[axis] if sign > 0 else self.high[axis]) for axis, sign in ((across, a_sign), (down, d_sign))}
        cols = max(1, int(np.ceil((self.high[across] - self.low[across]) / pixel)))
        rows = max(1, int(np.ceil((self.high[down] - self.low[down]) / pixel)))
        u = start[across] + a_sign * (np.arange(cols) + 0.5) * pixel
        v = start[down] + d_sign * (np.arange(rows) + 0.5) * pixel
        points = np.zeros((rows, cols, 4))
        points[..., across] = u[None, :]
        points[..., down] = v[:, None]
        points[..., normal] = point[normal]
        points[..., 3] = 1.0
        voxel = points.reshape(-1, 4) @ self.inverse.T
        image = map_coordinates(self.array, [voxel[:, 2], voxel[:, 1], voxel[:, 0]], order=1, mode="constant",
                                cval=self.background).reshape(rows, cols)
        geometry = {"across": [across, start[across], a_sign * pixel], "down": [down, start[down], d_sign * pixel],
                    "normal": normal, "width": cols, "height": rows, "mm_per_pixel": pixel}
        return image, geometry

    def slices(self, point, level, width, size):
        """The page's message: the three slices through ``point`` windowed at ``level`` and ``width``,
        as PNG data URLs with their geometry, and the value at the point."""
        from PIL import Image

        point = np.clip(np.asarray(point, float), self.low, self.high)
        low = level - width / 2.0
        message = {"type": "slices", "point": point.tolist(), "value": self.value(point), "level": level,
                   "width": width, "planes": {}}
        for name in PLANES:
            image, geometry = self.plane(name, point, size)
            grey = np.clip((image - low) / width * 255.0 + 0.5, 0, 255).astype(np.uint8)
            buffer = io.BytesIO()
            Image.fromarray(grey, "L").save(buffer, format="PNG", compress_level=1)
            geometry["image"] = "data:image/png;base64," + base64.b64encode(buffer.getvalue()).decode()
            message["planes"][name] = geometry
        return message
