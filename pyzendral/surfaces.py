"""Surfaces with the volume: organ and tumour meshes from a segmentation, shown inside the volume.

    labels = pyzendral.read_volume("kidneys.nii.gz")            # a label volume, LPS
    mesh_from_labels(labels, label=1, path="kidney.ply")          # marching cubes, PLY or OBJ
    pyzendral.load_volume("ct/", renderer="realistic")
    add_meshes([("kidney.ply", "red")])                            # renderer 6: volume and surfaces

Meshes are written in the patient frame (LPS millimetres), the frame the renderer reads them in,
so a surface made from any volume of the same patient lines up with the loaded one.
"""
import os
import pathlib

from .labels import parse_colour
from .scene import not_a_file
from .volume_files import Volume, VolumeInputError, read_volume

MESH_SUFFIXES = (".ply", ".obj")
# Renderer types of the scene description.
SURFACE_RENDERERS = {"surfaces": 5, "volume-surfaces": 6, "full-scene": 7}


def read_dicom_series(folder):
    """A DICOM series as a Volume in the patient frame (LPS), read with SimpleITK."""
    import numpy as np
    import SimpleITK as sitk

    reader = sitk.ImageSeriesReader()
    names = reader.GetGDCMSeriesFileNames(os.fspath(folder))
    if not names:
        raise VolumeInputError(f"{folder} holds no DICOM series")
    reader.SetFileNames(names)
    try:
        image = reader.Execute()
    except RuntimeError as error:
        raise VolumeInputError(f"cannot read the DICOM series in {folder}: {str(error).strip().splitlines()[-1]}") \
            from None
    direction = np.asarray(image.GetDirection(), float).reshape(3, 3)
    return Volume(sitk.GetArrayFromImage(image), tuple(image.GetSpacing()), tuple(image.GetOrigin()), direction,
                  "", image)


def _as_volume(source):
    if isinstance(source, Volume):
        return source
    path = pathlib.Path(source)
    return read_dicom_series(path) if path.is_dir() else read_volume(path)


def surface_mesh(volume, mask, keep_largest=None, step=1):
    """Vertices (LPS mm, N x 3) and triangles (M x 3) of the boundary of ``mask`` (a boolean array
    on ``volume``'s grid, [z, y, x]) by marching cubes; with keep_largest, only the largest
    connected parts. The surface is closed: the mask is padded by one empty voxel."""
    import numpy as np
    from skimage import measure

    mask = np.asarray(mask, bool)
    if keep_largest:
        parts, count = measure.label(mask, return_num=True, connectivity=1)
        if count > keep_largest:
            sizes = np.bincount(parts.ravel())
            sizes[0] = 0
            keep = np.argsort(sizes)[::-1][:keep_largest]
            mask = np.isin(parts, keep)
    if not mask.any():
        raise ValueError("the mask is empty: no surface to make")
    padded = np.pad(mask.astype(np.float32), 1)
    vertices, faces, _, _ = measure.marching_cubes(padded, level=0.5, step_size=step, allow_degenerate=False)
    zyx = vertices - 1.0                                   # undo the padding
    ijk1 = np.column_stack([zyx[:, 2], zyx[:, 1], zyx[:, 0], np.ones(len(zyx))])
    lps = (volume.affine() @ ijk1.T).T[:, :3]
    return lps.astype(np.float32), faces.astype(np.int32)


def write_mesh(path, vertices, faces):
    """Writes a triangle mesh as binary PLY or as OBJ (by the suffix); returns the path."""
    import numpy as np

    path = pathlib.Path(path)
    suffix = path.suffix.lower()
    if suffix not in MESH_SUFFIXES:
        raise ValueError(f"mesh files are written as {' or '.join(MESH_SUFFIXES)}, got {path.name}")
    path.parent.mkdir(parents=True, exist_ok=True)
    vertices = np.asarray(vertices, "<f4")
    faces = np.asarray(faces, "<i4")
    if suffix == ".obj":
        with open(path, "w") as out:
            out.writelines(f"v {x:.6g} {y:.6g} {z:.6g}\n" for x, y, z in vertices)
            out.writelines(f"f {a + 1} {b + 1} {c + 1}\n" for a, b, c in faces)
        return path
    header = (f"ply\nformat binary_little_endian 1.0\nelement vertex {len(vertices)}\nproperty float x\n"
              f"property float y\nproperty float z\nelement face {len(faces)}\n"
              "property list uchar int vertex_indices\nend_header\n")
    records = np.empty(len(faces), dtype=[("n", "u1"), ("i", "<i4", (3,))])
    records["n"] = 3
    records["i"] = faces
    with open(path, "wb") as out:
        out.write(header.encode("ascii"))
        out.write(vertices.tobytes())
        out.write(records.tobytes())
    return path


def mesh_from_labels(labels, label, path, keep_largest=None, step=1):
    """The surface of the voxels of ``label`` in a label volume (a Volume, a volume file or a DICOM
    folder), written to ``path`` (.ply or .obj) in LPS millimetres; returns the path."""
    import numpy as np

    volume = _as_volume(labels)
    vertices, faces = surface_mesh(volume, np.asarray(volume.array) == label, keep_largest, step)
    return write_mesh(path, vertices, faces)


def mesh_from_threshold(source, low, path, high=None, keep_largest=None, step=1):
    """The surface of the voxels within [low, high] (no upper bound without high) of a volume (a
    Volume, a volume file or a DICOM folder, values as stored: Hounsfield units for CT); returns
    the path."""
    import numpy as np

    volume = _as_volume(source)
    values = np.asarray(volume.array)
    mask = values >= low if high is None else (values >= low) & (values <= high)
    vertices, faces = surface_mesh(volume, mask, keep_largest, step)
    return write_mesh(path, vertices, faces)


def mesh_tables(meshes):
    """The scene description's [[mesh]] tables for (path, colour) pairs; a colour is a name, "#rrggbb"
    or (r, g, b). ValueError, one line, for a file that is missing or cannot be read."""
    import pyzendral_core

    tables = []
    for path, colour in meshes:
        if not os.path.isfile(path):
            raise ValueError(f"mesh file {not_a_file(path)}: {path}")
        pyzendral_core.mesh_info(os.fspath(path))   # a file that cannot be read says why, here
        tables.append({"file": os.path.abspath(path), "color": list(parse_colour(colour))})
    return tables


# The core's bound on a mesh (kMaxMeshTriangles).
MAX_MESH_TRIANGLES = 50_000_000
_array_meshes = None   # the folder of add_mesh's files, removed at exit


def check_mesh_arrays(vertices, faces):
    """Vertices as float32 (N, 3) and faces as int32 (M, 3), or ValueError, one line, saying what is wrong."""
    import numpy as np

    try:
        vertices = np.asarray(vertices)
        faces = np.asarray(faces)
    except (TypeError, ValueError):
        raise ValueError("mesh: vertices and faces must be arrays of numbers") from None
    if vertices.ndim != 2 or vertices.shape[1] != 3 or not (np.issubdtype(vertices.dtype, np.floating)
                                                           or np.issubdtype(vertices.dtype, np.integer)):
        raise ValueError(f"mesh: vertices must be numbers of shape (N, 3), got {vertices.dtype} {vertices.shape}")
    if faces.ndim != 2 or faces.shape[1] != 3 or not np.issubdtype(faces.dtype, np.integer):
        raise ValueError(f"mesh: faces must be integers of shape (M, 3), got {faces.dtype} {faces.shape}")
    if len(faces) == 0:
        raise ValueError("mesh: holds no triangle")
    if len(faces) > MAX_MESH_TRIANGLES:
        raise ValueError(f"mesh: has more than {MAX_MESH_TRIANGLES} triangles")
    if len(vertices) > np.iinfo(np.int32).max:
        raise ValueError(f"mesh: has more than {np.iinfo(np.int32).max} vertices")
    positions = vertices.astype(np.float32)
    if not np.isfinite(positions).all():
        raise ValueError("mesh: holds a vertex position that is not a finite number (in float32)")
    if faces.min() < 0 or faces.max() >= len(vertices):
        raise ValueError(f"mesh: a face names vertex {faces.min() if faces.min() < 0 else faces.max()}, "
                         f"outside 0..{len(vertices) - 1}")
    return positions, faces.astype(np.int32)


def write_mesh_arrays(vertices, faces):
    """The checked arrays as a PLY file of their own (the scene description names its meshes by
    file), in a folder removed at exit; its path."""
    import atexit
    import shutil
    import tempfile

    global _array_meshes
    vertices, faces = check_mesh_arrays(vertices, faces)
    if _array_meshes is None:
        _array_meshes = tempfile.mkdtemp(prefix="zendral-meshes-")
        atexit.register(shutil.rmtree, _array_meshes, True)
    handle, path = tempfile.mkstemp(suffix=".ply", dir=_array_meshes)
    os.close(handle)
    write_mesh(path, vertices, faces)
    return path


def add_mesh(vertices, faces, colour, renderer="volume-surfaces"):
    """Adds a mesh given as arrays (vertices: N x 3 in LPS millimetres; faces: M x 3 vertex indices, as
    ``surface_mesh`` or scikit-image's marching cubes make them) to the meshes of the loaded scene, and
    selects a renderer that draws them; True when the scene is ready again. ValueError, one line, for
    arrays that are no triangle mesh."""
    import pyzendral_core

    if renderer not in SURFACE_RENDERERS:
        raise ValueError(f"renderer must be one of {', '.join(SURFACE_RENDERERS)}, got {renderer!r}")
    colour = list(parse_colour(colour))
    path = write_mesh_arrays(vertices, faces)
    meshes = pyzendral_core.scene_description().get("mesh", [])
    description = {"mesh": meshes + [{"file": path, "color": colour}],
                   "visualizer": {"rendererType": SURFACE_RENDERERS[renderer]}}
    return bool(pyzendral_core.apply_scene_description(description))


def add_meshes(meshes, renderer="volume-surfaces"):
    """Adds meshes ((path, colour) pairs) to the loaded scene and selects a renderer that draws
    them (``SURFACE_RENDERERS``); True when the scene is ready again."""
    import pyzendral_core

    if renderer not in SURFACE_RENDERERS:
        raise ValueError(f"renderer must be one of {', '.join(SURFACE_RENDERERS)}, got {renderer!r}")
    description = {"mesh": mesh_tables(meshes), "visualizer": {"rendererType": SURFACE_RENDERERS[renderer]}}
    return bool(pyzendral_core.apply_scene_description(description))
