"""The volume every reader hands over: the voxels as an array indexed ``[z, y, x]`` (voxel (i, j, k)
is ``array[k, j, i]``, so x varies fastest as in the renderer) and the placement in the patient
frame (DICOM's LPS, millimetres): voxel (i, j, k) lies at ``origin + direction @ (i * sx, j * sy, k * sz)``.
"""

from typing import Any, NamedTuple, Tuple


class Volume(NamedTuple):
    array: Any                           # NumPy array [z, y, x]
    spacing: Tuple[float, float, float]  # x, y, z in mm
    origin: Tuple[float, float, float]   # voxel (0, 0, 0), LPS mm
    direction: Any                       # 3 x 3, columns: the patient directions of x, y and z
    modality: str
    image: Any = None                    # the SimpleITK image the array is a view of

    def affine(self):
        """Voxel index (i, j, k, 1) to the patient frame (LPS, mm)."""
        import numpy as np

        matrix = np.eye(4)
        matrix[:3, :3] = np.asarray(self.direction, float) * np.asarray(self.spacing, float)
        matrix[:3, 3] = self.origin
        return matrix
