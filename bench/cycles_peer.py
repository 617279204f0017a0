"""Blender's Cycles (the bpy module, CPU) on the medium that zendral_bench exports: a peer for the
equal-quality comparison (bench/equal_quality.py). Runs in its own virtual environment
(build/bench/cycles-venv, made by bench/setup.sh), since bpy pins its own NumPy.

    build/bench/cycles-venv/bin/python bench/cycles_peer.py MEDIUM.json --width W --height H
                                       --spp 1,4,16 --seed N --out DIR

Prints one JSON line per sample count: {"spp", "seconds", "image"} with the linear radiance
(H x W x 3, row 0 at the top) saved as DIR/cycles-<spp>-<seed>.npy.

The scene is the one Mitsuba gets (peers.mitsuba_medium_from_export, peers.mitsuba_sensor): the
extinction and albedo grids (with their layer of edge cells) as an OpenVDB volume whose shader
is Volume Scatter (density = extinction, colour = albedo, Henyey-Greenstein g) plus Volume
Absorption (density = extinction, colour = albedo, so absorption = extinction x (1 - albedo));
the directional light as a sun of the same irradiance, the constant environment as the world
colour, the camera at (0, 0, -120) looking at the origin with a 29 degree vertical field of view,
a one-pixel box filter, no clamping, no adaptive sampling and no denoising, bounces unbounded in
practice (1024) with Cycles' own Russian roulette. Cycles 5 tracks heterogeneous volumes by null
scattering (unbiased), as ours does. Our world (y up) becomes Blender's (z up) by the proper
rotation (x, y, z) -> (x, -z, y).
"""

import argparse
import glob
import json
import math
import os
import pathlib
import sys
import sysconfig
import time

import numpy as np

BENCH = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
from peers import CAMERA_FOV, CAMERA_POSITION, LIGHT_INTENSITY, LIGHT_PHI, LIGHT_THETA, light_direction, read_vol_padded  # noqa: E402

# Ours to Blender's: x stays, our y (up) is Blender's z, our z is Blender's -y.
TO_BLENDER = np.array([[1.0, 0.0, 0.0, 0.0], [0.0, 0.0, -1.0, 0.0], [0.0, 1.0, 0.0, 0.0], [0.0, 0.0, 0.0, 1.0]])


def openvdb_module():
    """bpy carries OpenVDB's Python module inside its own tree."""
    import bpy  # noqa: F401

    found = glob.glob(os.path.join(sysconfig.get_paths()["purelib"], "bpy", "*", "python", "lib", "python3.*",
                                   "site-packages"))
    sys.path.extend(found)
    import openvdb

    return openvdb


def write_vdb(medium, path):
    """The padded grids as an OpenVDB file in our world's coordinates: float grid "density"
    (extinction per scene unit) and vector grid "albedo"; voxel (i, j, k) at the centre of the
    padded cell (i, j, k), as Mitsuba's grid volume puts its samples."""
    vdb = openvdb_module()
    sigma = read_vol_padded(medium["sigma_t"])[..., 0]          # (z, y, x)
    albedo = read_vol_padded(medium["albedo"])                  # (z, y, x, 3)
    lo, hi = np.array(medium["cell_box_min"], float), np.array(medium["cell_box_max"], float)
    centre = (np.array(medium["box_min"], float) + np.array(medium["box_max"], float)) / 2.0
    cell = (hi - lo) / np.array(medium["resolution"], float)
    first = lo - cell - centre + cell / 2.0                      # the first padded cell's centre in the world
    index_to_world = [[cell[0], 0.0, 0.0, 0.0], [0.0, cell[1], 0.0, 0.0], [0.0, 0.0, cell[2], 0.0],
                      [first[0], first[1], first[2], 1.0]]       # OpenVDB's row-vector convention
    density = vdb.FloatGrid()
    density.copyFromArray(np.ascontiguousarray(sigma.transpose(2, 1, 0)).astype(np.float32))
    density.name = "density"
    colour = vdb.Vec3SGrid()
    colour.copyFromArray(np.ascontiguousarray(albedo.transpose(2, 1, 0, 3)).astype(np.float32))
    colour.name = "albedo"
    for grid in (density, colour):
        grid.transform = vdb.createLinearTransform(index_to_world)
    vdb.write(str(path), grids=[density, colour])
    return path


def build_scene(medium, vdb_path, width, height):
    import bpy
    from mathutils import Matrix, Vector

    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    c = scene.cycles
    c.device = "CPU"
    c.use_adaptive_sampling = False
    c.use_denoising = False
    c.sample_clamp_direct = 0.0
    c.sample_clamp_indirect = 0.0
    c.max_bounces = c.volume_bounces = c.diffuse_bounces = c.transparent_max_bounces = 1024
    c.pixel_filter_type = "BOX"
    c.filter_width = 1.0
    scene.render.resolution_x, scene.render.resolution_y = width, height
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "OPEN_EXR"
    scene.render.image_settings.color_depth = "32"
    scene.view_settings.view_transform = "Standard"

    to_blender = Matrix(TO_BLENDER.tolist())
    volume = bpy.data.volumes.new("medium")
    volume.filepath = str(vdb_path)
    medium_object = bpy.data.objects.new("medium", volume)
    medium_object.matrix_world = to_blender
    scene.collection.objects.link(medium_object)
    material = bpy.data.materials.new("medium")
    material.use_nodes = True
    nodes, links = material.node_tree.nodes, material.node_tree.links
    nodes.clear()
    output = nodes.new("ShaderNodeOutputMaterial")
    density = nodes.new("ShaderNodeAttribute")
    density.attribute_name = "density"
    albedo = nodes.new("ShaderNodeAttribute")
    albedo.attribute_name = "albedo"
    scatter = nodes.new("ShaderNodeVolumeScatter")
    scatter.inputs["Anisotropy"].default_value = float(medium.get("phase_g", 0.0) or 0.0)
    absorb = nodes.new("ShaderNodeVolumeAbsorption")
    both = nodes.new("ShaderNodeAddShader")
    for shader in (scatter, absorb):
        links.new(density.outputs["Fac"], shader.inputs["Density"])
        links.new(albedo.outputs["Vector"], shader.inputs["Color"])
    links.new(scatter.outputs[0], both.inputs[0])
    links.new(absorb.outputs[0], both.inputs[1])
    links.new(both.outputs[0], output.inputs["Volume"])
    volume.materials.append(material)

    towards = np.array(light_direction(medium.get("light_theta", LIGHT_THETA), medium.get("light_phi", LIGHT_PHI)))
    irradiance = float(medium.get("light_intensity", LIGHT_INTENSITY))
    if irradiance > 0.0:
        sun = bpy.data.lights.new("sun", "SUN")
        sun.energy = irradiance                          # W/m^2: Cycles' sun strength is irradiance
        sun.color = medium.get("light_colour", [1.0, 1.0, 1.0])
        sun.angle = 0.0
        sun_object = bpy.data.objects.new("sun", sun)
        travel = Vector((TO_BLENDER[:3, :3] @ -towards).tolist())
        sun_object.rotation_euler = travel.to_track_quat("-Z", "Y").to_euler()
        scene.collection.objects.link(sun_object)

    world = bpy.data.worlds.new("environment")
    world.use_nodes = True
    background = world.node_tree.nodes["Background"]
    background.inputs["Color"].default_value = [*medium.get("environment_radiance", [0.1, 0.1, 0.1]), 1.0]
    background.inputs["Strength"].default_value = 1.0
    scene.world = world

    camera = bpy.data.cameras.new("camera")
    camera.sensor_fit = "VERTICAL"
    camera.angle = math.radians(CAMERA_FOV)
    # Cycles' pixel x covers raster [x, x + 1) as Mitsuba's does: the same half-pixel move as
    # peers.mitsuba_sensor, in units of the larger side.
    camera.shift_x = -0.5 / max(width, height)
    camera.shift_y = 0.5 / max(width, height)
    camera_object = bpy.data.objects.new("camera", camera)
    position = TO_BLENDER[:3, :3] @ np.array(CAMERA_POSITION, float)
    camera_object.location = position.tolist()
    camera_object.rotation_euler = Vector((-position).tolist()).to_track_quat("-Z", "Y").to_euler()
    scene.collection.objects.link(camera_object)
    scene.camera = camera_object
    return scene


def render(scene, spp, seed, folder):
    """(seconds, H x W x 3 radiance) of one render at spp samples per pixel."""
    import bpy

    scene.cycles.samples = spp
    scene.cycles.seed = seed
    path = folder / f"cycles-{spp}-{seed}.exr"
    scene.render.filepath = str(path)
    start = time.perf_counter()
    bpy.ops.render.render(write_still=True)
    seconds = time.perf_counter() - start
    image = bpy.data.images.load(str(path))
    pixels = np.array(image.pixels[:], dtype=np.float32).reshape(scene.render.resolution_y, scene.render.resolution_x, -1)
    bpy.data.images.remove(image)
    path.unlink()
    return seconds, pixels[::-1, :, :3].copy()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("medium")
    parser.add_argument("--width", type=int, default=160)
    parser.add_argument("--height", type=int, default=120)
    parser.add_argument("--spp", default="1,4,16")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    medium = json.loads(pathlib.Path(args.medium).read_text())
    folder = pathlib.Path(args.out)
    folder.mkdir(parents=True, exist_ok=True)
    scene = build_scene(medium, write_vdb(medium, folder / "medium.vdb"), args.width, args.height)
    render(scene, 1, args.seed, folder)   # a warm-up: kernels and the volume's first load
    for spp in (int(s) for s in args.spp.split(",")):
        seconds, image = render(scene, spp, args.seed, folder)
        name = folder / f"cycles-{spp}-{args.seed}.npy"
        np.save(name, image)
        print(json.dumps({"spp": spp, "seconds": seconds, "image": str(name)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
