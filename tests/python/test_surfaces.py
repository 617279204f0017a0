"""Surfaces with the volume: marching-cubes meshes in the patient frame, the surface tables of the
scene description, and meshes on the command line."""
import base64
import json
import os
import struct

import numpy as np
import pytest

pytest.importorskip("skimage", reason="scikit-image is not installed")

from pyzendral.labels import parse_colour  # noqa: E402
from pyzendral.surfaces import (add_mesh, mesh_from_labels, mesh_from_threshold, mesh_tables,  # noqa: E402
                                surface_mesh, write_mesh)
from pyzendral.volume_files import Volume  # noqa: E402

from conftest import zendral  # noqa: E402


def ball_volume(radius_mm=12.0, spacing=(2.0, 1.5, 3.0), origin=(-40.0, 25.0, 100.0)):
    """A 32^3 grid, tilted direction, with a ball of 1000 (label 3) around its centre; background 0."""
    k, j, i = np.meshgrid(np.arange(32), np.arange(32), np.arange(32), indexing="ij")
    spacing = np.asarray(spacing)
    inside = ((i - 15.5) * spacing[0]) ** 2 + ((j - 15.5) * spacing[1]) ** 2 + ((k - 15.5) * spacing[2]) ** 2 \
        < radius_mm ** 2
    direction = np.array([[0, -1, 0], [1, 0, 0], [0, 0, 1]], float)   # columns: x, y, z in LPS
    values = np.where(inside, 1000, 0).astype(np.int16)
    return Volume(values, tuple(spacing), origin, direction, "CT"), inside


def read_vertices(path):
    """Vertex positions of a PLY (binary, as written) or OBJ file."""
    data = path.read_bytes()
    if path.suffix == ".obj":
        return np.array([[float(v) for v in line.split()[1:]] for line in data.decode().splitlines()
                         if line.startswith("v ")])
    header, _, body = data.partition(b"end_header\n")
    count = int(header.split(b"element vertex ")[1].split(b"\n")[0])
    return np.frombuffer(body[:count * 12], "<f4").reshape(-1, 3)


@pytest.mark.parametrize("suffix", [".ply", ".obj"])
def test_meshes_are_written_in_the_patient_frame(tmp_path, suffix):
    volume, inside = ball_volume()
    centre = volume.affine() @ np.array([15.5, 15.5, 15.5, 1.0])
    for path in (mesh_from_labels(Volume(inside.astype(np.uint8) * 3, *volume[1:]), 3, tmp_path / f"l{suffix}"),
                 mesh_from_threshold(volume, 500, tmp_path / f"t{suffix}")):
        vertices = read_vertices(path)
        distance = np.linalg.norm(vertices - centre[:3], axis=1)
        # The surface of a 12 mm ball, to within the voxel steps.
        assert abs(np.median(distance) - 12.0) < 1.5
        assert distance.max() < 12.0 + 3.0
    with pytest.raises(ValueError, match="the mask is empty"):
        mesh_from_threshold(volume, 5000, tmp_path / "none.ply")
    with pytest.raises(ValueError, match="written as .ply or .obj"):
        mesh_from_threshold(volume, 500, tmp_path / "x.stl")


def test_surface_tables_reach_the_scene(zdl_initialised, tmp_path, capfd):
    zdl = zdl_initialised
    import pyzendral

    volume, inside = ball_volume()
    assert pyzendral.load_array(volume.array, volume.spacing, volume.origin, volume.direction, modality="CT",
                                renderer="realistic", res=(128, 128), view="anterior")
    mesh = mesh_from_threshold(volume, 500, tmp_path / "ball.ply")
    description = {"mesh": mesh_tables([(str(mesh), "red")]), "visualizer": {"rendererType": 5, "device": "CPU"}}
    assert zdl.apply_scene_description(description)
    now = zdl.scene_description()
    assert now["mesh"][0]["color"] == pytest.approx(list(parse_colour("red")), abs=1e-6)
    assert now["mesh"][0]["frame"] == "LPS"
    # The host path of the meshes alone shows their normals: the ball, made from the volume's own
    # voxels in the patient frame, sits where the volume is, in the middle of the view.
    assert zdl.rendering(1)
    image = np.asarray(zdl.get_final_result_uchar4_buffer()).reshape(128, 128, 4)
    covered = image[..., :3].max(axis=2) > 0
    rows, cols = np.nonzero(covered)
    assert covered.sum() > 300
    assert abs(rows.mean() - 63.5) < 6 and abs(cols.mean() - 63.5) < 6

    # Mistakes are one line each and change nothing.
    for bad, message in [({"mesh": [{"file": str(mesh)}]}, "mesh: give either material or color"),
                         ({"mesh": [{"file": str(mesh), "color": [1, 0, 0], "frame": "XYZ"}]}, "mesh.frame"),
                         ({"material": [{"name": "m", "type": "Velvet"}]}, "material.type: unknown type"),
                         ({"sphere": [{"radius": -1, "color": [1, 1, 1]}]}, "sphere.radius: value out of range")]:
        capfd.readouterr()
        assert not zdl.apply_scene_description(bad)
        assert message in capfd.readouterr().out
    assert zdl.scene_description()["mesh"] == now["mesh"]


def test_mesh_option(tmp_path):
    image = pytest.importorskip("PIL.Image", reason="pillow is not installed")
    import pyzendral

    series = tmp_path / "phantom"
    pyzendral.write_phantom(series, size=64, slices=24)
    # A bone surface of the phantom itself, drawn in red inside the path-traced volume.
    mesh = mesh_from_threshold(os.fspath(series), 300, tmp_path / "bone.ply", step=2)
    code, out, err = zendral(tmp_path, "render", os.fspath(series), "--res", "128", "128", "--spp", "2",
                             "--mesh", f"{mesh}:red", "--envmap", "none", "--png", "bone")
    assert code == 0, out + err
    with image.open(tmp_path / "Save" / "RenderedImages" / "bone.png") as png:
        rgb = np.asarray(png.convert("RGB")).astype(int)
    assert ((rgb[..., 0] > rgb[..., 1] + 30) & (rgb[..., 0] > rgb[..., 2] + 30)).sum() > 50   # the red surface

    # A file that cannot be used: one line naming it and why, before anything is loaded.
    broken = {"cut.ply": ("ply\nformat ascii 1.0\nelement vertex 99999999999\nend_header\n", "cut short"),
              "bad.obj": ("v 1 2\nf 1 2 3 4 5\n", "OBJ"),
              "empty.stl": ("solid empty\nendsolid empty\n", "holds no triangle")}
    for name, (text, reason) in broken.items():
        (tmp_path / name).write_text(text)
        code, out, err = zendral(tmp_path, "render", os.fspath(series), "--res", "128", "128", "--spp", "1",
                                 "--mesh", f"{name}:red")
        assert code == 2, err
        assert err.startswith(f"zendral: error: mesh file {name}: ") and reason in err and err.count("\n") == 1, err
    code, out, err = zendral(tmp_path, "render", os.fspath(series), "--mesh", "nowhere.obj")
    assert code == 2 and "mesh file not found: nowhere.obj" in err


# Damaged model files of the kinds that once crashed or hung the importer in the user's process.
QUAD = [(0, 0, 0), (2, 0, 0), (2, 3, 0), (0, 3, 0)]


def ply_binary(declared="little", faces=((0, 1, 2), (0, 2, 3)), cut=None):
    """A little-endian binary PLY of QUAD whose header may claim the other byte order or be cut short."""
    header = (f"ply\nformat binary_{declared}_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
              f"property float z\nelement face {len(faces)}\nproperty list uchar int vertex_indices\n"
              "end_header\n").encode()
    body = b"".join(struct.pack("<3f", *v) for v in QUAD)
    body += b"".join(struct.pack(f"<B{len(f)}i", len(f), *f) for f in faces)
    return header + (body if cut is None else body[:cut])


def ply_ascii(faces="3 0 1 2\n3 0 2 3\n", end_header=True):
    header = ("ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
              f"element face {faces.count(chr(10))}\nproperty list uchar int vertex_indices\n")
    return (header + ("end_header\n" if end_header else "") + "".join(f"{x} {y} {z}\n" for x, y, z in QUAD)
            + faces).encode()


def gltf(nodes, sparse=None):
    """A glTF of one triangle, its buffer inline."""
    blob = struct.pack("<9fI", 0, 0, 0, 2, 0, 0, 2, 3, 0, 1)
    accessor = {"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "min": [0, 0, 0],
                "max": [2, 3, 0]}
    if sparse:
        accessor["sparse"] = sparse
    return json.dumps({
        "asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": nodes,
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
        "buffers": [{"byteLength": len(blob),
                     "uri": "data:application/octet-stream;base64," + base64.b64encode(blob).decode()}],
        "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 36},
                        {"buffer": 0, "byteOffset": 36, "byteLength": 4}],
        "accessors": [accessor]}, separators=(",", ":")).encode()


DAMAGED_MESHES = {
    "truncated.ply": (ply_binary(cut=30), ": has a face with a vertex index past its 4 vertices"),
    "other_order.ply": (ply_binary(declared="big"), ": has a face with a vertex index past its 4 vertices"),
    "index_past.ply": (ply_binary(faces=((0, 1, 2), (0, 2, 1000000))),
                       ": has a face with a vertex index past its 4 vertices"),
    "no_indices.ply": (ply_ascii(faces="3 0 1 2\n0\n"), ": has a face without vertices"),
    "no_indices_binary.ply": (ply_binary(faces=((0, 1, 2), ())), ": has a face without vertices"),
    "no_end_header.ply": (ply_ascii(end_header=False), ": its PLY header has no end_header in its first 64 KiB"),
    "sparse.gltf": (gltf([{"mesh": 0}], {"count": 1, "indices": {"bufferView": 1, "componentType": 5125}}),
                    " could not be read: the importer stopped with signal 11"),
    "deep.gltf": (gltf([{"children": [i + 1]} for i in range(49999)] + [{"mesh": 0}]),
                  " could not be read: the importer stopped with signal 11"),
    "big_face.obj": (b"v 0 0 0\nv 1 0 0\nv 0 1 0\nf " + b" ".join(b"%d" % (1 + i % 3) for i in range(200000)),
                     ": has a face of more than 4096 vertices"),
}


def test_damaged_meshes_are_one_line(zdl_initialised, tmp_path):
    series = tmp_path / "phantom"
    import pyzendral

    pyzendral.write_phantom(series, size=32, slices=8)
    for name, (data, reason) in DAMAGED_MESHES.items():
        path = tmp_path / name
        path.write_bytes(data)
        with pytest.raises(ValueError) as refused:
            zdl_initialised.mesh_info(os.fspath(path))
        assert str(refused.value) == f"mesh file {path}{reason}", name
        code, out, err = zendral(tmp_path, "render", os.fspath(series), "--mesh", f"{name}:red")
        assert (code, err) == (2, f"zendral: error: mesh file {name}{reason}\n"), name


def test_a_reader_killed_by_a_signal_is_one_line(zdl_initialised, tmp_path, monkeypatch):
    mesh = write_mesh(tmp_path / "square.ply", np.array(QUAD, np.float32), [(0, 1, 2), (0, 2, 3)])
    assert zdl_initialised.mesh_info(os.fspath(mesh))["triangles"] == 2
    reader = tmp_path / "crashing-reader"
    reader.write_text("#!/bin/sh\nkill -ABRT $$\n")
    reader.chmod(0o755)
    monkeypatch.setenv("ZENDRAL_MESH_READER", os.fspath(reader))
    with pytest.raises(ValueError, match=f"^mesh file {mesh} could not be read: the importer stopped with signal 6$"):
        zdl_initialised.mesh_info(os.fspath(mesh))
    series = tmp_path / "phantom"
    import pyzendral

    pyzendral.write_phantom(series, size=32, slices=8)
    code, out, err = zendral(tmp_path, "render", os.fspath(series), "--mesh", "square.ply:red")
    assert (code, err) == (2, "zendral: error: mesh file square.ply could not be read: the importer stopped with "
                              "signal 6\n")


def test_meshes_as_arrays(zdl_initialised):
    import pyzendral

    volume, inside = ball_volume()
    assert pyzendral.load_array(volume.array, volume.spacing, volume.origin, volume.direction, modality="CT",
                                renderer="realistic", res=(128, 128), view="anterior")
    vertices, faces = surface_mesh(volume, inside)
    assert add_mesh(vertices, faces, "red", renderer="surfaces")
    assert add_mesh(vertices + 1.0, faces.astype(np.int64), (0, 0, 1), renderer="surfaces")
    meshes = zdl_initialised.scene_description()["mesh"]
    assert [m["color"] for m in meshes] == [pytest.approx(list(parse_colour(c)), abs=1e-6)
                                            for c in ("red", (0, 0, 1))]
    assert zdl_initialised.mesh_info(meshes[0]["file"])["triangles"] == len(faces)

    nan = vertices.copy()
    nan[5, 1] = np.nan
    for bad_vertices, bad_faces, message in [
            (vertices[:, :2], faces, r"^mesh: vertices must be numbers of shape \(N, 3\), got float32 \(\d+, 2\)$"),
            (vertices, faces.astype(float), r"^mesh: faces must be integers of shape \(M, 3\), got float64"),
            (vertices, faces[:0], "^mesh: holds no triangle$"),
            (nan, faces, "^mesh: holds a vertex position that is not a finite number"),
            (vertices, faces + len(vertices) - faces.max(), f"^mesh: a face names vertex {len(vertices)}, outside"),
            (vertices, faces - faces.max() - 1, "^mesh: a face names vertex -"),
            ([["a", "b", "c"]], faces, r"^mesh: vertices must be numbers of shape \(N, 3\)")]:
        with pytest.raises(ValueError, match=message):
            add_mesh(bad_vertices, bad_faces, "red")
    assert zdl_initialised.scene_description()["mesh"] == meshes
