"""Agreement of the realistic renderer (the null-scattering path tracer) with Mitsuba 3's volpath.

    .venv/bin/python bench/agreement.py [--spp N] [--width W] [--height H] [--margin M]
                                        [--configs isotropic,forward,image] [--variant llvm_ad_rgb]
                                        [--envmap-fault none|mirror|turn]

`make agreement` installs the peers (bench/setup.sh), builds build/bench and runs this (five
to ten minutes). Both renderers see the same heterogeneous medium, lights and camera; per
configuration the script prints the mean relative error between the two images, its noise
floor and the ratio of the image means; it exits with status 1 when a configuration disagrees
and 2 when something could not run. Images (ours | Mitsuba | 4 x difference) and numbers go to
build/bench/agreement/.

The scene. The `pyzendral.phantom` torso at 96 x 103 x 96 voxels of 5.5 mm (so that it fills
most of the default view), turned so that the default camera (0, 0, -120) sees its front
(slices run front to back, rows feet to head) and clipped to [-1000, 1100] HU: the padding
corners become air and every tissue stays below 0.97 of the normalised range, inside the part
where the transfer-function tables are exactly linear (their last two entries both hold the
value at 1; only the skin marker reaches 1100 HU). Written once into build/bench/data/. Transfer function
bench/agreement-tf.txt: two nodes, opacity 0 at the volume's Min and 1 at its Max and one
albedo (0.85, 0.75, 0.6), so extinction and albedo are linear in the value over every voxel
and classifying the interpolated value (ours) equals interpolating the classified voxels
(Mitsuba, on the grids that `zendral_bench medium` exports). Global density scale 0.025: soft
tissue at 0.1 per scene unit, 3 to 5 mean free paths across the body, so that multiple
scattering carries much of the image. Shading model SphereScattering, Henyey-Greenstein g = 0
("isotropic") and g = 0.6 ("forward"; ours and Mitsuba's `hg` share the sign: g > 0 scatters
along the light's travel). The default directional light (irradiance 5, from the camera's
side) and constant environment (radiance 0.1, which a ray leaving the volume also sees), a
160 x 120 film with one jittered sample per pixel per pass (box filter; Mitsuba's principal
point moved by half a pixel, see peers.mitsuba_sensor), unbounded depth with Russian roulette
in both, linear float radiance from both (our film's running average, --save-raw). Mitsuba's
grids get a layer of edge cells on every side so that its medium, like ours, fills the box up
to its faces (see peers.mitsuba_medium_from_export).
"image" (run by default): g = 0.3, lit by the studio environment image of pyzendral.environment
alone, turned by (20, -50) degrees, against Mitsuba's envmap with the same image and turn (the
mapping between the two conventions: peers.mitsuba_envmap; each renderer gets the radiance
sampled at its own texel positions: environment_images). It also prints the error over the
pixels that see the image directly, where a wrong mapping shows at once (--envmap-fault feeds
Mitsuba a mirrored or turned image to show it), and the variance ratio of the image's importance
sampling against uniform directions (zendral_bench envsampling), which is reported, not judged.
More configurations for bisecting a disagreement: "environment" (no directional light),
"absorbing" (albedo 0: camera and medium alone), "backward" (g = -0.5).
Surfaces (not run by default): "surfaces", renderer 5 (the surfaces alone): a grey floor, a
diffuse sphere and a glossy Metal sphere given as PLY meshes with their exact vertex normals,
lit by the directional light and the turned studio image together, against Mitsuba's path
tracer with the same meshes, a diffuse BSDF and our Metal lobe as a Python BSDF (BlinnMetal:
same lobe, cosine-hemisphere sampling, so our lobe sampling and its densities are checked too);
"sphere-medium", renderer 6 (the medium with its surfaces): a diffuse sphere primitive inside a
homogeneous medium (the transfer function's opacity one constant), against Mitsuba with the
same medium object inside the box and outside the sphere. zendral_bench places the surfaces in
the volume's coordinates (--surface), the world-to-volume map coming from its medium export.

The metric: the mean over the body's pixels and RGB of |ours - Mitsuba| / (Mitsuba + 0.001).
Every pixel weighs the same, so a fault in a dim region (the lungs through the chest, the
shadowed flanks) counts as much as one in the bright front; the ratio sum |ours - Mitsuba| /
sum Mitsuba is printed beside it. The body's pixels are those whose camera ray meets the medium
in at least 10% of the passes with a luminance of at least 0.01, taken from a third run of ours
that is not compared (a mask drawn from the compared images selects their noise and biases
the means). Each renderer renders two independent halves (seeds); the noise floor is the same
metric on (ours_a - ours_b + mitsuba_a - mitsuba_b) / 2, which has the noise of the difference
of the full images and no signal: what the metric reads when the renderers agree.

The tolerance: the noise floor plus 0.5 percentage points (--margin), and the ratio of the
means within 0.5% of 1. At the default 2 x 1024 samples per pixel per renderer the floor is
about 2.1% (g = 0) and 3.1% (g = 0.6), and it falls as 1 / sqrt(spp), so a fixed number would
either fail on noise or hide faults. With agreeing renderers the metric reads the floor to
within 0.1 points (measured over five configurations), so 0.5 points is several times the
check's own noise, while faults land well above: Mitsuba's camera half a pixel off adds 1.0
point (3.1% at a floor of 2.1%), a directional light 5% too bright 1.8 points and a mean
ratio of 0.96, g = 0.5 instead of 0.6 a 15% error, the opposite sign of g 89%. A global bias
below the per-pixel noise still shows in the means, whose own noise is 0.03%: a light 2% too
bright reads only 0.3 points above the floor but a mean ratio of 0.985.
"""

import argparse
import copy
import dataclasses
import json
import pathlib
import shutil
import subprocess
import sys
import time

import numpy as np

BENCH = pathlib.Path(__file__).resolve().parent
ROOT = BENCH.parent
BUILD = ROOT / "build" / "bench"          # --build changes it
TRANSFER_FUNCTION = BENCH / "agreement-tf.txt"

PHANTOM_SIZE = 96            # voxels across the body's width and depth
PHANTOM_SPACING = 5.5        # mm, every axis: the body fills most of the view
HU_RANGE = (-1000.0, 1100.0)
SHADING = "SphereScattering"
MASK_ALPHA = 0.1             # share of passes whose camera ray collides: the body's pixels
MASK_LUMINANCE = 0.01        # and their smallest luminance (a tenth of the environment's radiance)
EPSILON = 1e-3
MARGIN = 0.005               # allowed mean relative error above the noise floor
MEAN_TOLERANCE = 0.005       # allowed |ratio of the image means - 1|
SEEDS = (1, 2)
MASK_SEED, MASK_PASSES = 3, 128
MITSUBA_CHUNK = 64           # samples per pixel per mi.render call (bounds its memory)

ENVMAP_SIZE = (512, 256)     # the studio environment image, columns x rows
ENVMAP_ROTATION = (20.0, -50.0)   # its turn about x, then y: degrees, asymmetric on purpose
ENVMAP_OPTIONS = ["--light-intensity", "0", "--envmap", "{envmap}",
                  "--envmap-rotation", f"{ENVMAP_ROTATION[0]},{ENVMAP_ROTATION[1]}"]


@dataclasses.dataclass
class Surface:
    """A surface of the surface configurations, in the world (the volume's centre at the origin):
    a sphere given as a mesh file or as a sphere primitive, or a floor quad."""
    kind: str                  # "mesh-sphere", "sphere" or "floor"
    centre: tuple              # floor: its centre
    size: float                # radius, or the floor's half width
    material: str              # "Lambertian" or "Metal"
    colour: tuple
    roughness: float = -1.0    # Metal: our roughness (Blinn exponent 2 / r^2 - 2)


@dataclasses.dataclass
class Config:
    edits: dict                # transfer-function lines replaced at every node
    options: list              # zendral_bench options
    what: str
    renderer: int = 1          # 1 the medium, 5 the surfaces alone, 6 the medium with its surfaces
    surfaces: tuple = ()


# Over a grey floor: a diffuse sphere and a glossy metal one as meshes (the directional light from
# the camera's side and the turned studio image together); a diffuse sphere inside a homogeneous
# medium.
SURFACE_SCENE = (Surface("floor", (0.0, -18.0, 10.0), 45.0, "Lambertian", (0.5, 0.5, 0.5)),
                 Surface("mesh-sphere", (-12.0, -8.0, 0.0), 10.0, "Lambertian", (0.8, 0.3, 0.2)),
                 Surface("mesh-sphere", (12.0, -6.0, 6.0), 12.0, "Metal", (0.9, 0.7, 0.4), 0.35))
SPHERE_IN_MEDIUM = (Surface("sphere", (4.0, 2.0, -6.0), 11.0, "Lambertian", (0.3, 0.6, 0.9)),)
HOMOGENEOUS = {"Opacity": "0.25"}   # one extinction everywhere in the box

CONFIGS = {
    "isotropic": Config({}, [], "g = 0, directional light and environment"),
    "forward": Config({"HG_Phase": "0.6"}, [], "g = 0.6 (forward), directional light and environment"),
    "backward": Config({"HG_Phase": "-0.5"}, [], "g = -0.5 (backward)"),
    "environment": Config({}, ["--light-intensity", "0"], "the environment alone (no directional light)"),
    "absorbing": Config({"Diffuse": "0 0 0"}, [], "albedo 0: absorption alone, the camera and the medium"),
    "image": Config({"HG_Phase": "0.3"}, ENVMAP_OPTIONS,
                    "g = 0.3, lit by the studio environment image alone, turned by (20, -50) degrees"),
    "surfaces": Config({}, ENVMAP_OPTIONS[2:], "meshes alone (renderer 5): a diffuse and a glossy metal sphere "
                       "on a floor, the directional light and the turned studio image", 5, SURFACE_SCENE),
    "sphere-medium": Config(HOMOGENEOUS, [], "a diffuse sphere inside a homogeneous medium (renderer 6), "
                            "directional light and environment", 6, SPHERE_IN_MEDIUM),
}
DEFAULT_CONFIGS = "isotropic,forward,image"


def log(text):
    print(text, file=sys.stderr, flush=True)


def binary():
    return BUILD / "bench" / "zendral_bench"


# ---------------------------------------------------------------- the data

def phantom_series():
    """The phantom seen from the front, written once into build/bench/data."""
    slices_along_body = int(round(15.0 / 7.0 * PHANTOM_SIZE / 2.0))     # the phantom's Z span in voxels
    folder = BUILD / "data" / f"agreement_phantom_{PHANTOM_SIZE}x{slices_along_body}x{PHANTOM_SIZE}_{PHANTOM_SPACING}mm"
    if folder.is_dir() and len(list(folder.glob("*.dcm"))) == PHANTOM_SIZE:
        return folder
    sys.path.insert(0, str(ROOT))
    import pydicom
    from pydicom.uid import generate_uid
    from pyzendral.phantom import RESCALE_INTERCEPT, phantom_volume, write_phantom

    log(f"writing the phantom series {folder} ...")
    partial = folder.with_name(folder.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    # One written slice is the template of every file's tags.
    write_phantom(partial / "template", size=32, slices=2, pixel_spacing=PHANTOM_SPACING, overwrite=True)
    template = pydicom.dcmread(sorted((partial / "template").glob("*.dcm"))[0])
    shutil.rmtree(partial / "template")
    # (feet to head, front to back, the patient's right to left) in HU.
    hu = phantom_volume(PHANTOM_SIZE, slices_along_body, seed=0).astype(np.float32) + RESCALE_INTERCEPT
    np.clip(hu, *HU_RANGE, out=hu)
    stored = np.rint(hu - RESCALE_INTERCEPT).astype("<i2")
    series_uid = generate_uid()
    for j in range(PHANTOM_SIZE):                         # one file per front-to-back position
        ds = copy.deepcopy(template)
        uid = generate_uid()
        ds.file_meta.MediaStorageSOPInstanceUID = uid
        ds.SOPInstanceUID = uid
        ds.SeriesInstanceUID = series_uid
        ds.SeriesDescription = "Phantom torso, front to back"
        ds.InstanceNumber = j + 1
        location = f"{j * PHANTOM_SPACING:.4f}".rstrip("0").rstrip(".")
        ds.ImagePositionPatient = ["0", "0", location]
        ds.SliceLocation = location
        ds.SliceThickness = str(PHANTOM_SPACING)
        ds.Rows, ds.Columns = slices_along_body, PHANTOM_SIZE   # row r = feet (0) to head
        ds.PixelData = np.ascontiguousarray(stored[:, j, :]).tobytes()
        ds.save_as(partial / f"slice_{j:04d}.dcm")
    shutil.rmtree(folder, ignore_errors=True)
    partial.rename(folder)
    return folder


def environment_images(folder, fault="none"):
    """The studio environment as our EXR file and as the image Mitsuba's envmap is given: the same
    radiance function sampled where each renderer puts its texels. Ours: texel (i, j) at
    ((i + 1/2) / W, (j + 1/2) / H); Mitsuba's envmap: rows at j / (H - 1) and columns at
    (i + s) / W, s its half-texel shift (peers.mitsuba_envmap_column_shift). ``fault`` feeds Mitsuba
    a wrong mapping on purpose (--envmap-fault): "mirror" (u -> 1 - u) or "turn" (u + 1/4)."""
    sys.path.insert(0, str(BENCH))
    sys.path.insert(0, str(ROOT))
    import mitsuba as mi
    import peers
    from pyzendral.environment import studio_environment, studio_radiance, write_exr

    width, height = ENVMAP_SIZE
    path = write_exr(folder / "studio.exr", studio_environment(width, height))
    u = (np.arange(width) + peers.mitsuba_envmap_column_shift(mi)) / width
    u = {"none": u, "mirror": 1.0 - u, "turn": (u + 0.25) % 1.0}[fault]
    return path, studio_radiance(u, np.arange(height) / (height - 1))


def transfer_function(folder, edits):
    """bench/agreement-tf.txt with the given property lines replaced at every node."""
    if not edits:
        return TRANSFER_FUNCTION
    lines = []
    for line in TRANSFER_FUNCTION.read_text().splitlines():
        key = line.split()[0] if line.split() else ""
        lines.append(f"{key} {edits[key]}" if key in edits else line)
    path = folder / "tf.txt"
    path.write_text("\n".join(lines) + "\n")
    return path


# ---------------------------------------------------------------- the surfaces

def sphere_mesh(centre, radius, rings=48, segments=96):
    """A UV sphere with its exact normals at the vertices: (vertices, normals, triangles)."""
    theta = np.linspace(0.0, np.pi, rings + 1)
    phi = np.linspace(0.0, 2.0 * np.pi, segments + 1)
    t, p = np.meshgrid(theta, phi, indexing="ij")
    normals = np.stack([np.sin(t) * np.cos(p), np.cos(t), np.sin(t) * np.sin(p)], axis=-1).reshape(-1, 3)
    vertices = np.asarray(centre) + radius * normals
    index = np.arange((rings + 1) * (segments + 1)).reshape(rings + 1, segments + 1)
    a, b, c, d = index[:-1, :-1], index[1:, :-1], index[1:, 1:], index[:-1, 1:]
    triangles = np.concatenate([np.stack([a, c, b], -1).reshape(-1, 3), np.stack([a, d, c], -1).reshape(-1, 3)])
    degenerate = (triangles[:, 0] == triangles[:, 1]) | (triangles[:, 1] == triangles[:, 2])
    return vertices, normals, triangles[~degenerate]


def floor_mesh(centre, half):
    cx, cy, cz = centre
    vertices = np.array([[cx - half, cy, cz - half], [cx + half, cy, cz - half],
                         [cx + half, cy, cz + half], [cx - half, cy, cz + half]])
    return vertices, np.tile([0.0, 1.0, 0.0], (4, 1)), np.array([[0, 2, 1], [0, 3, 2]])


def write_ply(path, vertices, normals, triangles):
    """ASCII PLY with vertex normals, which both renderers interpolate as they are."""
    lines = ["ply", "format ascii 1.0", f"element vertex {len(vertices)}", "property float x", "property float y",
             "property float z", "property float nx", "property float ny", "property float nz",
             f"element face {len(triangles)}", "property list uchar int vertex_indices", "end_header"]
    lines += [" ".join(f"{v:.7g}" for v in (*p, *n)) for p, n in zip(vertices, normals)]
    lines += [f"3 {a} {b} {c}" for a, b, c in triangles]
    path.write_text("\n".join(lines) + "\n")
    return path


def world_to_volume(medium):
    """The affine map from the world to the volume's coordinates (those of zendral_bench --surface)."""
    return np.linalg.inv(np.asarray(medium["volume_to_world"], dtype=np.float64).reshape(4, 4))


def surface_files(surfaces, folder, to_volume=None):
    """The mesh surfaces as PLY files, in the world or (to_volume) in the volume's coordinates;
    None for a sphere primitive."""
    files = []
    for i, s in enumerate(surfaces):
        if s.kind == "sphere":
            files.append(None)
            continue
        vertices, normals, triangles = floor_mesh(s.centre, s.size) if s.kind == "floor" else sphere_mesh(s.centre, s.size)
        tag = "world"
        if to_volume is not None:
            vertices = vertices @ to_volume[:3, :3].T + to_volume[:3, 3]
            normals = normals @ np.linalg.inv(to_volume[:3, :3])   # the inverse transpose, applied to rows
            normals /= np.linalg.norm(normals, axis=1, keepdims=True)
            tag = "volume"
        files.append(write_ply(folder / f"surface-{i}-{tag}.ply", vertices, normals, triangles))
    return files


def zendral_surface_options(config, folder, medium):
    """--surface options placing each surface in the volume's coordinates."""
    to_volume = world_to_volume(medium)
    options = []
    for s, path in zip(config.surfaces, surface_files(config.surfaces, folder, to_volume)):
        if path is None:
            centre = to_volume[:3, :3] @ np.asarray(s.centre) + to_volume[:3, 3]
            radius = s.size * abs(np.linalg.det(to_volume[:3, :3])) ** (1.0 / 3.0)
            geometry = f"sphere:{centre[0]:.7g},{centre[1]:.7g},{centre[2]:.7g},{radius:.7g}"
        else:
            geometry = f"mesh:{path}"
        colour = ",".join(f"{c:g}" for c in s.colour)
        roughness = f":{s.roughness:g}" if s.roughness >= 0 else ""
        options += ["--surface", f"{geometry}:{s.material}:{colour}{roughness}"]
    return options


class BlinnMetal:
    """Our Metal material for Mitsuba: the normalised Blinn lobe D = (e + 2) / 2 pi cos^e(theta_h)
    over 4 (wo . h) max(cos_i, cos_o), Fresnel 1, tinted by the specular colour, e = 2 / r^2 - 2.
    Mitsuba draws its directions from the cosine hemisphere, not from our lobe, so its estimate
    also checks our sampling densities and their combination with the light samples."""

    @staticmethod
    def register(mi):
        import drjit as dr

        class Plugin(mi.BSDF):
            def __init__(self, props):
                mi.BSDF.__init__(self, props)
                self.tint = mi.Color3f(props["r"], props["g"], props["b"])
                self.exponent = props["exponent"]
                self.m_flags = mi.BSDFFlags.GlossyReflection | mi.BSDFFlags.FrontSide
                self.m_components = [self.m_flags]

            def _value(self, si, wo, active):
                cos_o, cos_i = mi.Frame3f.cos_theta(si.wi), mi.Frame3f.cos_theta(wo)
                h = dr.normalize(si.wi + wo)
                cos_h, oh = mi.Frame3f.cos_theta(h), dr.dot(si.wi, h)
                d = (self.exponent + 2.0) / (2.0 * dr.pi) * dr.power(dr.maximum(cos_h, 0.0), self.exponent)
                f = d / (4.0 * dr.maximum(oh, 1e-8) * dr.maximum(dr.maximum(cos_i, cos_o), 1e-4))
                active &= (cos_i > 0.0) & (cos_o > 0.0) & (cos_h > 0.0) & (oh > 0.0)
                return dr.select(active, self.tint * f * cos_i, 0.0)

            def eval(self, ctx, si, wo, active=True):
                return self._value(si, wo, active)

            def pdf(self, ctx, si, wo, active=True):
                return dr.select(mi.Frame3f.cos_theta(si.wi) > 0.0, mi.warp.square_to_cosine_hemisphere_pdf(wo), 0.0)

            def eval_pdf(self, ctx, si, wo, active=True):
                return self.eval(ctx, si, wo, active), self.pdf(ctx, si, wo, active)

            def sample(self, ctx, si, sample1, sample2, active=True):
                bs = mi.BSDFSample3f()
                bs.wo = mi.warp.square_to_cosine_hemisphere(sample2)
                bs.pdf = mi.warp.square_to_cosine_hemisphere_pdf(bs.wo)
                bs.eta = 1.0
                bs.sampled_type = mi.UInt32(+mi.BSDFFlags.GlossyReflection)
                bs.sampled_component = 0
                value = self._value(si, bs.wo, active & (mi.Frame3f.cos_theta(si.wi) > 0.0))
                return bs, dr.select(bs.pdf > 0.0, value / bs.pdf, 0.0)

            def to_string(self):
                return "BlinnMetal"

        mi.register_bsdf("zendral_blinn_metal", lambda props: Plugin(props))


def mitsuba_surfaces(mi, surfaces, folder, medium=None):
    """The surfaces as Mitsuba shapes in the world; inside a medium each surface's outside is it."""
    shapes = {}
    for i, (s, path) in enumerate(zip(surfaces, surface_files(surfaces, folder))):
        if s.material == "Metal":
            bsdf = {"type": "zendral_blinn_metal", "r": s.colour[0], "g": s.colour[1], "b": s.colour[2],
                    "exponent": min(max(2.0 / max(s.roughness, 0.02) ** 2 - 2.0, 1.0), 4096.0)}
        else:
            bsdf = {"type": "diffuse", "reflectance": {"type": "rgb", "value": list(s.colour)}}
        shape = {"type": "sphere", "center": list(s.centre), "radius": s.size} if path is None else \
            {"type": "ply", "filename": str(path)}
        shape["bsdf"] = bsdf
        if medium is not None:
            shape["exterior"] = medium
        shapes[f"surface_{i}"] = shape
    return shapes


# ---------------------------------------------------------------- the renderers

def zendral(task, series, tf, options):
    command = [str(binary()), task, "--series", str(series), "--tf", str(tf), "--shading", SHADING] + options
    done = subprocess.run(command, capture_output=True, text=True, cwd=BUILD)
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        raise RuntimeError(f"zendral_bench {task} failed:\n{done.stderr.strip()}")
    return json.loads(lines[-1])


def render_ours(series, tf, folder, args, options, seed, passes, renderer=1):
    """Our film's average of the passes: (H, W, 4) linear radiance and alpha."""
    raw = folder / f"zendral-{seed}.npy"
    row = zendral("render", series, tf, options + [
        "--renderer", str(renderer), "--device", "GPU", "--width", str(args.width), "--height", str(args.height),
        "--passes", str(passes), "--warmup", "0", "--seed", str(seed), "--save-raw", str(raw)])
    if row.get("averaged_passes") != passes:
        raise RuntimeError(f"our film averaged {row.get('averaged_passes')} passes, not {passes}")
    return np.load(raw)


def render_mitsuba(medium_json, folder, args, environment_image=None, config=None):
    """Two independent halves as (H, W, 3) radiance, each from its own seeds."""
    sys.path.insert(0, str(BENCH))
    import drjit as dr
    import mitsuba as mi
    import peers

    medium = json.loads(medium_json.read_text())
    box, emitters, info = peers.mitsuba_medium_from_export(mi, medium, environment_image)
    shapes = {}
    if config is not None and config.surfaces:
        # One medium object: the box's inside and the outside of every surface in it.
        inside = mi.load_dict(box["interior"]) if config.renderer == 6 else None
        box["interior"] = inside
        shapes = mitsuba_surfaces(mi, config.surfaces, folder, inside)
    scene = mi.load_dict({
        "type": "scene",
        # Unbounded depth with Russian roulette from the third bounce, as ours (its 512-bounce cap
        # is out of reach at this albedo).
        "integrator": {"type": "volpath", "max_depth": -1, "rr_depth": 3},
        "sensor": peers.mitsuba_sensor(mi, args.width, args.height, MITSUBA_CHUNK),
        **({} if config is not None and config.renderer == 5 else {"box": box}),
        **shapes,
        **emitters,
    })
    halves = []
    per_half = args.spp // 2
    for seed in SEEDS:
        total = np.zeros((args.height, args.width, 3))
        done = 0
        chunk_index = 0
        while done < per_half:
            spp = min(MITSUBA_CHUNK, per_half - done)
            image = mi.render(scene, spp=spp, seed=seed * 1_000_003 + chunk_index)
            dr.eval(image)
            total += np.array(image, dtype=np.float64)[..., :3] * spp
            done += spp
            chunk_index += 1
        halves.append(total / per_half)
        np.save(folder / f"mitsuba-{seed}.npy", halves[-1].astype(np.float32))
    return halves, info, mi.__version__


# ---------------------------------------------------------------- the comparison

def luminance(rgb):
    return rgb[..., 0] * 0.2126 + rgb[..., 1] * 0.7152 + rgb[..., 2] * 0.0722


def body_mask(image):
    """The body's pixels, from a run of ours that takes no part in the comparison: a mask drawn
    from the compared images would select their noise (a pixel near a threshold gets in when its
    noise is on one side) and bias the means."""
    return (image[..., 3] >= MASK_ALPHA) & (luminance(image[..., :3]) >= MASK_LUMINANCE)


def relative_errors(o, m, null, mask):
    """Mean relative error of o against m and of the pure noise null, over the masked pixels and RGB."""
    weight = 1.0 / (m[mask] + EPSILON)
    return float(np.mean(np.abs(o[mask] - m[mask]) * weight)), float(np.mean(np.abs(null[mask]) * weight))


def background_error(ours, theirs, background):
    """Mean relative error over the pixels whose camera ray never meets the medium: a direct look
    at the environment image, nearly free of noise, so it shows a wrong image mapping at once."""
    if not background.any():
        return None
    o = (ours[0][..., :3] + ours[1][..., :3]).astype(np.float64)[background] / 2.0
    m = ((theirs[0] + theirs[1]) / 2.0)[background]
    return float(np.mean(np.abs(o - m) / (m + EPSILON)))


def compare(ours, theirs, mask):
    """The numbers of one configuration from the two halves of each renderer."""
    (oa, ob), (ma, mb) = ours, theirs
    if not mask.any():
        raise RuntimeError("no pixel of the body in the images")
    oa, ob = oa[..., :3].astype(np.float64), ob[..., :3].astype(np.float64)
    o, m = (oa + ob) / 2.0, (ma + mb) / 2.0
    null = (oa - ob + ma - mb) / 2.0              # the difference's noise, without its signal
    relative, floor = relative_errors(o, m, null, mask)
    # The means' noise from the halves' differences: pixels are independent, a pixel's channels are not.
    count = mask.sum() * 3
    mean_o, mean_m = o[mask].mean(), m[mask].mean()
    sigma_o = np.sqrt(np.sum(np.sum(oa[mask] - ob[mask], axis=-1) ** 2) / 4.0) / count
    sigma_m = np.sqrt(np.sum(np.sum(ma[mask] - mb[mask], axis=-1) ** 2) / 4.0) / count
    ratio = mean_o / mean_m
    return {
        "pixels": int(mask.sum()),
        "mean_relative_error": relative,
        "noise_floor": floor,
        "sum_ratio_error": float(np.abs(o[mask] - m[mask]).sum() / m[mask].sum()),
        "mean_ratio": float(ratio),
        "mean_ratio_sigma": float(ratio * np.hypot(sigma_o / mean_o, sigma_m / mean_m)),
        "mean_ratio_rgb": [float(o[mask][:, c].mean() / m[mask][:, c].mean()) for c in range(3)],
    }


def save_preview(path, ours, theirs):
    """Ours | Mitsuba | 4 x |difference|, gamma 2.2, as a PNG (through Mitsuba's Bitmap)."""
    import mitsuba as mi

    o = (ours[0][..., :3] + ours[1][..., :3]) / 2.0
    m = (theirs[0] + theirs[1]) / 2.0
    scale = 1.0 / max(np.percentile(m, 99.5), 1e-6)
    strip = np.concatenate([o * scale, m * scale, 4.0 * np.abs(o - m) * scale], axis=1)
    strip = (np.clip(strip, 0.0, 1.0) ** (1.0 / 2.2) * 255.0 + 0.5).astype(np.uint8)
    mi.Bitmap(strip).write(str(path))


# ---------------------------------------------------------------- command line

def main(argv=None):
    global BUILD
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--spp", type=int, default=2048, help="samples per pixel per renderer (two halves)")
    parser.add_argument("--width", type=int, default=160)
    parser.add_argument("--height", type=int, default=120)
    parser.add_argument("--margin", type=float, default=MARGIN,
                        help="allowed mean relative error above the noise floor (default 0.005)")
    parser.add_argument("--configs", default=DEFAULT_CONFIGS,
                        help=f"comma-separated, of {', '.join(CONFIGS)} (default {DEFAULT_CONFIGS})")
    parser.add_argument("--variant", default="llvm_ad_rgb", help="Mitsuba variant (llvm_ad_rgb or scalar_rgb)")
    parser.add_argument("--build", default=str(BUILD), help="the Release tree holding bench/zendral_bench")
    parser.add_argument("--envmap-fault", choices=("none", "mirror", "turn"), default="none",
                        help="checks the check: Mitsuba gets the environment image mirrored or turned by 90 degrees")
    args = parser.parse_args(argv)
    BUILD = pathlib.Path(args.build).resolve()
    names = [n for n in args.configs.split(",") if n]
    unknown = [n for n in names if n not in CONFIGS]
    if unknown or not names:
        parser.error(f"unknown configuration {', '.join(unknown)}; known: {', '.join(CONFIGS)}")
    if args.spp < 2 or args.spp % 2:
        parser.error("--spp must be an even number of at least 2")
    if not binary().is_file():
        log(f"agreement: {binary()} is missing; `make agreement` builds it")
        return 2

    try:
        return run(args, names)
    except (RuntimeError, OSError) as error:
        log(f"agreement: {error}")
        return 2


def run(args, names):
    sys.path.insert(0, str(BENCH))
    import peers

    peers.use_newest_libllvm()
    import mitsuba as mi

    mi.set_variant(args.variant)
    BlinnMetal.register(mi)
    series = phantom_series()
    results = {"spp": args.spp, "width": args.width, "height": args.height, "margin": args.margin,
               "mean_tolerance": MEAN_TOLERANCE, "series": str(series), "configs": {}}
    failed = False
    for name in names:
        config = CONFIGS[name]
        edits, options, what = config.edits, list(config.options), config.what
        folder = BUILD / "agreement" / name
        folder.mkdir(parents=True, exist_ok=True)
        tf = transfer_function(folder, edits)
        environment_image = None
        if "{envmap}" in options:
            envmap, environment_image = environment_images(folder, args.envmap_fault)
            options = [str(envmap) if o == "{envmap}" else o for o in options]
        started = time.perf_counter()
        log(f"[{name}] {what}: the medium ...")
        medium = zendral("medium", series, tf, options + ["--out", str(folder)])
        (folder / "medium.json").write_text(json.dumps(medium) + "\n")
        if config.surfaces:
            options += zendral_surface_options(config, folder, medium)
        log(f"[{name}] ours, 2 x {args.spp // 2} passes ...")
        t0 = time.perf_counter()
        ours = [render_ours(series, tf, folder, args, options, seed, args.spp // 2, config.renderer) for seed in SEEDS]
        ours_s = time.perf_counter() - t0
        mask_run = render_ours(series, tf, folder, args, options, MASK_SEED, MASK_PASSES, config.renderer)
        mask = body_mask(mask_run)
        log(f"[{name}] Mitsuba 3 volpath ({args.variant}), 2 x {args.spp // 2} spp ...")
        t0 = time.perf_counter()
        theirs, info, version = render_mitsuba(folder / "medium.json", folder, args, environment_image, config)
        mitsuba_s = time.perf_counter() - t0
        numbers = compare(ours, theirs, mask)
        if environment_image is not None:
            numbers["background_error"] = background_error(ours, theirs, mask_run[..., 3] == 0.0)
        save_preview(folder / "comparison.png", ours, theirs)
        tolerance = numbers["noise_floor"] + args.margin
        ok = numbers["mean_relative_error"] <= tolerance and abs(numbers["mean_ratio"] - 1.0) <= MEAN_TOLERANCE
        failed |= not ok
        numbers.update(tolerance=tolerance, ok=ok, what=what, ours_s=round(ours_s, 1), mitsuba_s=round(mitsuba_s, 1),
                       total_s=round(time.perf_counter() - started, 1), mitsuba=version, variant=args.variant,
                       phase_g=info.get("phase_g"), max_extinction=medium.get("max_extinction"))
        results["configs"][name] = numbers
        print(f"{name:12s} {'agree' if ok else 'DISAGREE'}: mean relative error "
              f"{100 * numbers['mean_relative_error']:.2f}% (noise floor {100 * numbers['noise_floor']:.2f}%, "
              f"tolerance {100 * tolerance:.2f}%), sum ratio {100 * numbers['sum_ratio_error']:.2f}%, "
              f"{numbers['pixels']} pixels\n{'':12s} mean ours / Mitsuba {numbers['mean_ratio']:.4f} "
              f"+- {numbers['mean_ratio_sigma']:.4f} (tolerance 1 +- {MEAN_TOLERANCE}; RGB "
              f"{' '.join(f'{r:.4f}' for r in numbers['mean_ratio_rgb'])})", flush=True)
        if environment_image is not None and config.renderer == 1:
            # Not a verdict: how much the image's importance sampling saves over uniform directions.
            sampling = zendral("envsampling", series, tf, options)
            numbers["environment_sampling"] = sampling
            for g in ("0", "0.6"):
                print(f"{'':12s} environment light, HG g = {g}: variance per sample uniform / importance "
                      f"{sampling[f'variance_ratio_g{g}']:.1f} (means {sampling[f'mean_uniform_g{g}']:.4f} and "
                      f"{sampling[f'mean_importance_g{g}']:.4f})", flush=True)
        if numbers.get("background_error") is not None:
            print(f"{'':12s} background (the image seen directly): mean relative error "
                  f"{100 * numbers['background_error']:.2f}%", flush=True)
        log(f"[{name}] ours {ours_s:.0f} s, Mitsuba {mitsuba_s:.0f} s; images in {folder}")
        if numbers["noise_floor"] > 0.05:
            log(f"[{name}] a noise floor above 5% hides faults of a few percent: raise --spp")
    (BUILD / "agreement" / "latest.json").write_text(json.dumps(results, indent=1) + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
