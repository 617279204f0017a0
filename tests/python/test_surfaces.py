"""Surfaces with the volume: marching-cubes meshes in the patient frame, the surface tables of the
scene description, and meshes on the command line."""
import os

import numpy as np
import pytest

pytest.importorskip("skimage", reason="scikit-image is not installed")

from pyzendral.labels import parse_colour  # noqa: E402
from pyzendral.surfaces import mesh_from_labels, mesh_from_threshold, mesh_tables  # noqa: E402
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
