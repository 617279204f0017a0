"""Where the viewer looks from: a turntable about the patient's long axis (azimuth) and a tilt
towards the viewer (elevation), so the head stays up however far the hand turns the volume.

The world is the one the default camera looks at (x across, y up, z away from the viewer);
the rotation taken to the module maps the patient frame (LPS) into it. At azimuth 0 and
elevation 0 the patient faces the viewer (the anterior view); the named views of the module
are points of this turntable, found by matching its rotations (``named_views``).
"""

import math

import numpy as np

VIEWS = ("anterior", "posterior", "left", "right", "superior", "inferior")
ELEVATION_LIMIT = 90.0


def _about_y(degrees):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return np.array([[c, 0.0, s], [0.0, 1.0, 0.0], [-s, 0.0, c]])


def _about_x(degrees):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    return np.array([[1.0, 0.0, 0.0], [0.0, c, -s], [0.0, s, c]])


def rotation(anterior, azimuth, elevation):
    """The patient-to-world rotation: the anterior view turned ``azimuth`` degrees about the
    world's vertical, then tilted ``elevation`` degrees about the world's horizontal."""
    return _about_x(elevation) @ _about_y(azimuth) @ np.asarray(anterior, float).reshape(3, 3)


def named_views(view_rotation):
    """{name: (azimuth, elevation)} for the module's named views; ``view_rotation(name)`` gives
    the module's nine numbers. A view the turntable cannot reach is left out."""
    anterior = np.asarray(view_rotation("anterior"), float).reshape(3, 3)
    found = {}
    for name in VIEWS:
        target = np.asarray(view_rotation(name), float).reshape(3, 3)
        for azimuth in (0.0, 90.0, 180.0, -90.0):
            for elevation in (0.0, 90.0, -90.0):
                if np.allclose(rotation(anterior, azimuth, elevation), target, atol=1e-4):
                    found.setdefault(name, (azimuth, elevation))
    return found


def wrap(degrees):
    """An angle in [-180, 180)."""
    return (degrees + 180.0) % 360.0 - 180.0


class Turntable:
    """Azimuth and elevation under a dragging hand: a drag across the whole image turns the
    volume half a turn; dragging right brings the patient's right side into view and dragging
    down the head (the directions of the ``right`` and ``superior`` views)."""

    DEGREES_PER_WIDTH = 180.0

    def __init__(self, views):
        self.views = dict(views)
        self.azimuth_sign = math.copysign(1.0, self.views.get("right", (90.0, 0.0))[0] or 90.0)
        self.elevation_sign = math.copysign(1.0, self.views.get("superior", (0.0, 90.0))[1] or 90.0)

    def drag(self, azimuth, elevation, dx, dy):
        """The angles after a drag of (dx, dy) image widths and heights (right and down positive)."""
        azimuth = wrap(azimuth + self.azimuth_sign * dx * self.DEGREES_PER_WIDTH)
        elevation += self.elevation_sign * dy * self.DEGREES_PER_WIDTH
        return azimuth, max(-ELEVATION_LIMIT, min(ELEVATION_LIMIT, elevation))
