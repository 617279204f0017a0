"""The peers of the benchmark: one row per process, printed as one JSON line on stdout.

    peers.py load-pydicom  --series DIR
    peers.py load-sitk     --series DIR
    peers.py vtk           --series DIR --tf FILE --mapper {fixed,gpu} --step {default,voxel,half,VALUE}
    peers.py mitsuba       --series DIR --tf FILE --variant {llvm_ad_rgb,scalar_rgb} [--medium FILE.json]

Every row: warm-up passes first, then the timed ones (median reported), with the same
budget rule as zendral_bench (--budget, --min-passes). The renderers see the scene the way
the ray caster sees it: lengths in the scene's units (millimetres x 0.1), the volume centred
at the origin, the default camera at (0, 0, -120) looking along +z with a 29 degree vertical
field of view, intensities clamped to [-2000, 3000] and the transfer function looked up at
(value - Min) / (Max - Min) of the clamped volume, opacities given per step of length 1.
"""

import argparse
import glob
import json
import math
import os
import resource
import statistics
import sys
import time

import numpy as np

SCALE = 0.1                      # scene units per millimetre (the module's default Scale)
DATA_CLAMP = (-2000.0, 3000.0)
STEP_BENCHMARK = 1.0             # opacities are per step of this length (scene units)
DEFAULT_STEP = 1.0               # the visualizer's default step length
CAMERA_POSITION = (0.0, 0.0, -120.0)
CAMERA_FOV = 29.0                # vertical, degrees
# The default directional light (theta 86 degrees from +y, phi 279 degrees from +x towards +z),
# shining towards the origin, and its intensity.
LIGHT_THETA, LIGHT_PHI, LIGHT_INTENSITY = 86.0, 279.0, 5.0
OPACITY_CAP = 0.999              # opacity 1 would be an infinite extinction


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0   # KiB on Linux


def planned_passes(args, warmup_s):
    if args.budget <= 0 or warmup_s <= 0 or warmup_s * args.passes <= args.budget:
        return args.passes
    return min(args.passes, max(args.min_passes, int(args.budget / warmup_s)))


def process_cpu_ms():
    """User plus system time of the whole process (every thread)."""
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return (usage.ru_utime + usage.ru_stime) * 1000.0


class Timings(list):
    """Wall ms per timed step; .cpu holds the process CPU ms of each."""

    def __init__(self):
        super().__init__()
        self.cpu = []


def time_steps(args, step):
    """Warm-up calls of step(), then the planned timed ones."""
    warmup_s = 0.0
    for _ in range(args.warmup):
        start = time.perf_counter()
        step()
        warmup_s = time.perf_counter() - start
    times = Timings()
    for _ in range(planned_passes(args, warmup_s)):
        cpu = process_cpu_ms()
        start = time.perf_counter()
        step()
        times.append((time.perf_counter() - start) * 1000.0)
        times.cpu.append(process_cpu_ms() - cpu)
    return times


def row(args, peer, times, **fields):
    out = {"suite": "peer", "peer": peer, "task": args.command, "series": args.series}
    if args.label:
        out["label"] = args.label
    out.update(warmup=args.warmup, passes=len(times), passes_planned=args.passes,
               median_ms=statistics.median(times), min_ms=min(times), max_ms=max(times),
               times_ms=[round(t, 3) for t in times], cpu_median_ms=statistics.median(times.cpu))
    out.update(fields)
    out["peak_rss_mib"] = peak_rss_mib()
    print(json.dumps(out), flush=True)


# ---------------------------------------------------------------- loading

def series_files(folder):
    return sorted(glob.glob(os.path.join(folder, "*.dcm")))


def read_series_pydicom(folder):
    """What a pydicom + NumPy user writes: read every slice, sort along the slice normal,
    stack and rescale to float32. Returns (volume[z, y, x], spacing (x, y, z) in mm)."""
    import pydicom

    slices = [pydicom.dcmread(path) for path in series_files(folder)]

    def position(ds):
        if "ImagePositionPatient" in ds and "ImageOrientationPatient" in ds:
            o = [float(v) for v in ds.ImageOrientationPatient]
            normal = np.cross(o[:3], o[3:])
            return float(np.dot(normal, [float(v) for v in ds.ImagePositionPatient]))
        return float(ds.get("SliceLocation", 0.0))

    slices.sort(key=position)
    first = slices[0]
    volume = np.stack([ds.pixel_array for ds in slices]).astype(np.float32)
    slope = float(first.get("RescaleSlope", 1.0))
    intercept = float(first.get("RescaleIntercept", 0.0))
    if slope != 1.0:
        volume *= slope
    if intercept != 0.0:
        volume += intercept
    positions = [position(ds) for ds in slices]
    dz = float(np.median(np.diff(positions))) if len(positions) > 1 else float(first.get("SliceThickness", 1.0))
    row_spacing, column_spacing = (float(v) for v in first.PixelSpacing)
    return volume, (column_spacing, row_spacing, abs(dz) or float(first.get("SliceThickness", 1.0)))


def read_series_sitk(folder):
    import SimpleITK as sitk

    reader = sitk.ImageSeriesReader()
    reader.SetFileNames(reader.GetGDCMSeriesFileNames(folder))
    reader.SetOutputPixelType(sitk.sitkFloat32)
    return reader.Execute()


def run_load(args):
    if args.command == "load-pydicom":
        import pydicom

        result = {}

        def step():
            result["volume"], result["spacing"] = read_series_pydicom(args.series)

        times = time_steps(args, step)
        volume = result["volume"]
        row(args, "pydicom+numpy", times, version=pydicom.__version__, resolution=list(volume.shape[::-1]),
            spacing_mm=list(result["spacing"]), float_volume_mib=volume.nbytes / 2**20)
    else:
        import SimpleITK as sitk

        result = {}

        def step():
            result["image"] = read_series_sitk(args.series)

        times = time_steps(args, step)
        image = result["image"]
        size = image.GetSize()
        row(args, "SimpleITK", times, version=sitk.Version_VersionString(), resolution=list(size),
            spacing_mm=list(image.GetSpacing()), float_volume_mib=size[0] * size[1] * size[2] * 4 / 2**20,
            threads=sitk.ProcessObject.GetGlobalDefaultNumberOfThreads())


# ---------------------------------------------------------------- the shared scene

def read_transfer_function(path):
    """The nodes of the first SLTF of a datamapper file: position, opacity, emission, albedo."""
    nodes = []
    with open(path) as text:
        for line in text:
            parts = line.split()
            if not parts:
                continue
            key = parts[0]
            if key == "SLTF_End":
                break
            if key not in ("NormalizedIntensity", "Opacity", "Emission", "Scattering", "Absorption"):
                continue
            values = [float(v) for v in parts[1:]]
            if key == "NormalizedIntensity":
                nodes.append({"position": values[0], "opacity": 0.0, "emission": (1.0, 1.0, 1.0),
                              "scattering": (1.0, 1.0, 1.0), "absorption": (0.0, 0.0, 0.0)})
            elif nodes and key == "Opacity":
                nodes[-1]["opacity"] = values[0]
            elif nodes and key in ("Emission", "Scattering", "Absorption"):
                nodes[-1][key.lower()] = tuple(values[:3])
    if len(nodes) < 2:
        raise SystemExit(f"peers.py: no transfer-function nodes in {path}")
    return nodes


class Scene:
    """The volume and transfer function as the ray caster sees them."""

    def __init__(self, args):
        self.volume, spacing_mm = read_series_pydicom(args.series)
        np.clip(self.volume, *DATA_CLAMP, out=self.volume)
        self.minimum, self.maximum = float(self.volume.min()), float(self.volume.max())
        self.spacing = tuple(s * SCALE for s in spacing_mm)
        self.resolution = self.volume.shape[::-1]                          # x, y, z
        self.extent = tuple(n * s for n, s in zip(self.resolution, self.spacing))
        self.nodes = read_transfer_function(args.tf)
        self.width, self.height = args.width, args.height
        if args.step == "default":
            self.step = DEFAULT_STEP
        elif args.step in ("voxel", "half"):
            self.step = min(self.spacing) * (0.5 if args.step == "half" else 1.0)
        else:
            self.step = float(args.step)

    def value_of(self, position):
        return self.minimum + position * (self.maximum - self.minimum)

    def normalised(self):
        span = self.maximum - self.minimum
        return (self.volume - self.minimum) / (span if span > 0 else 1.0)

    def describe(self):
        return {"resolution": list(self.resolution), "voxel_spacing": list(self.spacing),
                "intensity_min_max": [self.minimum, self.maximum], "step": self.step,
                "step_benchmark": STEP_BENCHMARK, "width": self.width, "height": self.height}


def lit_fraction(rgb):
    """Share of pixels that are not black in an 8-bit (h, w, >=3) image."""
    return float(np.mean(np.any(rgb[..., :3] > 0, axis=-1)))


# ---------------------------------------------------------------- VTK

def window_pixels(window):
    """(the filter that grabbed it, the pixels row 0 on top) of a rendered VTK window's RGB image."""
    import vtk
    from vtk.util import numpy_support

    grab = vtk.vtkWindowToImageFilter()
    grab.SetInput(window)
    grab.SetInputBufferTypeToRGB()
    grab.ReadFrontBufferOff()
    grab.Update()
    shot = grab.GetOutput()
    w, h, _ = shot.GetDimensions()
    return grab, numpy_support.vtk_to_numpy(shot.GetPointData().GetScalars()).reshape(h, w, -1)[::-1]


def run_vtk(args):
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")
    import vtk
    from vtk.util import numpy_support

    scene = Scene(args)
    image = vtk.vtkImageData()
    image.SetDimensions(*scene.resolution)
    image.SetSpacing(*scene.spacing)
    # Voxel i's centre at i * spacing in the volume box, the box centred at the origin.
    image.SetOrigin(*(-e / 2.0 for e in scene.extent))
    scalars = numpy_support.numpy_to_vtk(scene.volume.ravel(), deep=False)
    image.GetPointData().SetScalars(scalars)

    opacity = vtk.vtkPiecewiseFunction()
    colour = vtk.vtkColorTransferFunction()
    for node in scene.nodes:
        value = scene.value_of(node["position"])
        opacity.AddPoint(value, node["opacity"])
        colour.AddRGBPoint(value, *node["emission"])
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOff()
    prop.SetScalarOpacityUnitDistance(STEP_BENCHMARK)

    if args.mapper == "fixed":
        mapper = vtk.vtkFixedPointVolumeRayCastMapper()
        mapper.SetInteractiveSampleDistance(scene.step)
        mapper.SetImageSampleDistance(1.0)
        mapper.SetMinimumImageSampleDistance(1.0)
        mapper.SetMaximumImageSampleDistance(1.0)
        peer = "VTK vtkFixedPointVolumeRayCastMapper"
    else:
        mapper = vtk.vtkGPUVolumeRayCastMapper()
        mapper.SetLockSampleDistanceToInputSpacing(False)
        mapper.SetUseJittering(False)
        peer = "VTK vtkGPUVolumeRayCastMapper"
    mapper.SetAutoAdjustSampleDistances(False)
    mapper.SetSampleDistance(scene.step)
    mapper.SetInputData(image)

    actor = vtk.vtkVolume()
    actor.SetMapper(mapper)
    actor.SetProperty(prop)
    renderer = vtk.vtkRenderer()
    renderer.SetBackground(0.0, 0.0, 0.0)
    renderer.AddVolume(actor)
    camera = renderer.GetActiveCamera()
    camera.SetPosition(*CAMERA_POSITION)
    camera.SetFocalPoint(0.0, 0.0, 0.0)
    camera.SetViewUp(0.0, 1.0, 0.0)
    camera.SetViewAngle(CAMERA_FOV)
    renderer.ResetCameraClippingRange()

    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(True)
    window.SetMultiSamples(0)
    window.AddRenderer(renderer)
    window.SetSize(scene.width, scene.height)

    gl = {}
    if args.mapper == "gpu":
        window.Render()
        if not mapper.IsRenderSupported(window, prop):
            raise SystemExit("peers.py: vtkGPUVolumeRayCastMapper reports that it cannot render here")
        for line in window.ReportCapabilities().splitlines():
            if "renderer string" in line or "version string" in line:
                key, _, value = line.partition(":")
                gl[key.strip()] = value.strip()

    def step():
        window.Render()
        window.WaitForCompletion()

    times = time_steps(args, step)

    grab, pixels = window_pixels(window)
    if args.save:
        writer = vtk.vtkPNGWriter()
        writer.SetFileName(args.save)
        writer.SetInputConnection(grab.GetOutputPort())
        writer.Write()
    extra = {"threads": mapper.GetNumberOfThreads()} if args.mapper == "fixed" else {"opengl": gl}
    row(args, peer, times, version=vtk.vtkVersion.GetVTKVersion(), mapper=args.mapper,
        window=window.GetClassName(), step_name=args.step, lit_fraction=lit_fraction(pixels),
        **scene.describe(), **extra)


# ---------------------------------------------------------------- Mitsuba 3

def medium_grids(scene):
    """Extinction (per scene unit) and single-scattering albedo of every voxel from the
    transfer function: opacity o per step of length 1 is an extinction of -ln(1 - o)."""
    positions = np.array([n["position"] for n in scene.nodes], dtype=np.float32)
    opacities = np.minimum(np.array([n["opacity"] for n in scene.nodes], dtype=np.float32), OPACITY_CAP)
    sigma = -np.log1p(-opacities) / STEP_BENCHMARK
    albedo = []
    for node in scene.nodes:
        s, a = np.array(node["scattering"]), np.array(node["absorption"])
        total = s + a
        albedo.append(np.where(total > 0, s / np.where(total > 0, total, 1.0), 0.0))
    albedo = np.array(albedo, dtype=np.float32)
    t = scene.normalised()
    sigma_grid = np.interp(t, positions, sigma).astype(np.float32)
    albedo_grid = np.empty(t.shape + (3,), dtype=np.float32)
    for c in range(3):
        albedo_grid[..., c] = np.interp(t, positions, albedo[:, c])
    return sigma_grid[..., None], albedo_grid


def use_newest_libllvm():
    """Points Dr.Jit's LLVM backend at the newest system libLLVM unless the caller chose one:
    the JIT needs a recent LLVM (LLVM 15 aborts on its kernels)."""
    if os.environ.get("DRJIT_LIBLLVM_PATH"):
        return os.environ["DRJIT_LIBLLVM_PATH"]
    candidates = []
    for pattern in ("/usr/lib/x86_64-linux-gnu/libLLVM.so.*", "/usr/lib/x86_64-linux-gnu/libLLVM-*.so*",
                    "/usr/lib/llvm-*/lib/libLLVM*.so*"):
        for path in glob.glob(pattern):
            digits = "".join(c if c.isdigit() else " " for c in os.path.basename(path)).split()
            if digits:
                candidates.append((int(digits[0]), path))
    if candidates:
        os.environ["DRJIT_LIBLLVM_PATH"] = max(candidates)[1]
    return os.environ.get("DRJIT_LIBLLVM_PATH")


def light_direction(theta_deg, phi_deg):
    """Unit vector towards the light (theta from +y, phi from +x towards +z)."""
    theta, phi = math.radians(theta_deg), math.radians(phi_deg)
    return [math.sin(theta) * math.cos(phi), math.cos(theta), math.sin(theta) * math.sin(phi)]


def read_vol_padded(path):
    """A Mitsuba .vol grid (version 3, float32) as an array (z, y, x, channels), with one more
    layer of cells on every side repeating the edge cells (filled in place: grids are large)."""
    header = np.fromfile(path, dtype=np.uint8, count=48).tobytes()
    if len(header) < 48 or header[:3] != b"VOL" or header[3] != 3 or np.frombuffer(header[4:8], "<i4")[0] != 1:
        raise SystemExit(f"peers.py: {path} is not a float32 volume of version 3")
    nx, ny, nz, channels = (int(v) for v in np.frombuffer(header[8:24], "<i4"))
    data = np.memmap(path, dtype="<f4", mode="r", offset=48, shape=(nz, ny, nx, channels))
    padded = np.empty((nz + 2, ny + 2, nx + 2, channels), dtype=np.float32)
    padded[1:-1, 1:-1, 1:-1] = data
    del data
    for axis in range(3):
        for edge, inner in ((0, 1), (-1, -2)):
            target, source = [slice(None)] * 4, [slice(None)] * 4
            target[axis], source[axis] = edge, inner
            padded[tuple(target)] = padded[tuple(source)]
    return padded


def mitsuba_medium_from_export(mi, medium, environment_image=None):
    """The box, grids and lights of the medium that zendral_bench exported (sigma_t.vol, albedo.vol).

    Our sampler clamps to the edge voxels up to the box's faces, and the box reaches a whole voxel
    beyond the last voxel centre (voxel i at i x spacing, the box [0, resolution x spacing]);
    Mitsuba's grid is zero outside its cells, which end half a voxel beyond the last centre. The
    grids therefore get a layer of edge cells on every side, so that the medium fills the box.
    With an environment image, ``environment_image`` (linear RGB, H x W x 3) is what Mitsuba's
    envmap shows; without it, the exported file (see mitsuba_envmap)."""
    T = mi.ScalarTransform4f
    lo, hi = medium["box_min"], medium["box_max"]
    centre = [(a + b) / 2.0 for a, b in zip(lo, hi)]          # the volume's centre sits at the world origin
    cell = [(b - a) / n for a, b, n in zip(medium["cell_box_min"], medium["cell_box_max"], medium["resolution"])]
    cell_lo = [a - s - c for a, s, c in zip(medium["cell_box_min"], cell, centre)]
    cell_size = [b - a + 2.0 * s for a, b, s in zip(medium["cell_box_min"], medium["cell_box_max"], cell)]
    grid_to_world = T().translate(cell_lo) @ T().scale(cell_size)
    grids = {key: mi.VolumeGrid(read_vol_padded(medium[key])) for key in ("sigma_t", "albedo")}
    interior = {"type": "heterogeneous", "scale": 1.0,
                "sigma_t": {"type": "gridvolume", "grid": grids["sigma_t"], "to_world": grid_to_world},
                "albedo": {"type": "gridvolume", "grid": grids["albedo"], "to_world": grid_to_world}}
    # Our Henyey-Greenstein g has Mitsuba's sign: g > 0 scatters forward, along the light's travel.
    g = medium.get("phase_g", 0.0) or 0.0
    if g != 0.0:
        interior["phase"] = {"type": "hg", "g": g}
    box = {"type": "cube", "to_world": T().scale([(b - a) / 2.0 for a, b in zip(lo, hi)]), "bsdf": {"type": "null"},
           "interior": interior}
    towards = light_direction(medium.get("light_theta", LIGHT_THETA), medium.get("light_phi", LIGHT_PHI))
    colour = medium.get("light_colour", [1.0, 1.0, 1.0])
    intensity = medium.get("light_intensity", LIGHT_INTENSITY)
    # Our directional light's colour x intensity is the irradiance on a plane facing it, Mitsuba's unit.
    irradiance = [c * intensity for c in colour]
    emitters = {}
    if max(irradiance) > 0:
        emitters["light"] = {"type": "directional", "direction": [-v for v in towards],
                             "irradiance": {"type": "rgb", "value": irradiance}}
    environment = medium.get("environment_radiance", [0.0, 0.0, 0.0])
    if medium.get("environment_map"):
        emitters["environment"] = mitsuba_envmap(mi, medium, environment_image)
    elif max(environment) > 0:
        emitters["environment"] = {"type": "constant", "radiance": {"type": "rgb", "value": environment}}
    info = {"medium": "exported by zendral_bench", "resolution": medium["resolution"],
            "max_extinction": medium.get("max_extinction"), "environment_radiance": environment,
            "phase_g": g, "shading_model": medium.get("shading_model")}
    if medium.get("phase_g_constant") is False:
        info["phase_note"] = "the transfer function's HG_Phase varies; Mitsuba's phase function is isotropic"
    return box, emitters, info


def mitsuba_envmap(mi, medium, image=None):
    """Our environment image as Mitsuba's envmap emitter. Both read the image with its first row
    at +y; our u = 0 lies on +x and grows towards +z (u = atan2(z, x) / 2 pi), Mitsuba's lies on
    -z and grows towards +x (u = atan2(x, -z) / 2 pi), so Mitsuba's image frame is ours turned by
    -90 degrees about y. Our rotation (about x, then about y: world = RotateX RotateY local) goes
    in front of it, as the same right-handed turns."""
    T = mi.ScalarTransform4f
    rx, ry = medium.get("environment_rotation", [0.0, 0.0])
    to_world = T().rotate([1, 0, 0], rx) @ T().rotate([0, 1, 0], ry) @ T().rotate([0, 1, 0], -90.0)
    emitter = {"type": "envmap", "scale": float(medium.get("environment_scale", 1.0)), "to_world": to_world}
    if image is not None:
        emitter["bitmap"] = mi.Bitmap(np.ascontiguousarray(image, dtype=np.float32))
    else:
        emitter["filename"] = medium["environment_map"]
    return emitter


def mitsuba_envmap_column_shift(mi):
    """Where Mitsuba's envmap puts its columns: texel i at u = (i + shift) / W. Versions differ
    (newer ones shift by half a texel, older ones put texel i at i / W), so this asks the plugin:
    an image whose texels hold their column index, looked at along u = 1/2 / W (Mitsuba's own
    direction convention, see mitsuba_envmap), reads 0 for a shift of 1/2 and 1/2 for none."""
    width = 8
    image = np.repeat(np.repeat(np.arange(width, dtype=np.float32)[None, :, None], 3, axis=2), 4, axis=0)
    emitter = mi.load_dict({"type": "envmap", "bitmap": mi.Bitmap(image)})
    phi, theta = 2.0 * math.pi * 0.5 / width, math.pi / 2.0
    si = mi.SurfaceInteraction3f()
    si.wi = mi.Vector3f(-math.sin(phi) * math.sin(theta), -math.cos(theta), math.cos(phi) * math.sin(theta))
    value = float(np.array(emitter.eval(si)).ravel()[0])
    return 0.5 - value


def mitsuba_medium_from_transfer_function(mi, args):
    """The same medium derived here from the series and the transfer function (when no export is given)."""
    scene = Scene(args)
    sigma, albedo = medium_grids(scene)
    del scene.volume
    T = mi.ScalarTransform4f
    half = [e / 2.0 for e in scene.extent]
    grid_to_world = T().translate([-h for h in half]) @ T().scale(list(scene.extent))
    box = {"type": "cube", "to_world": T().scale(half), "bsdf": {"type": "null"},
           "interior": {"type": "heterogeneous", "scale": 1.0,
                        "sigma_t": {"type": "gridvolume", "grid": mi.VolumeGrid(sigma), "to_world": grid_to_world},
                        "albedo": {"type": "gridvolume", "grid": mi.VolumeGrid(albedo), "to_world": grid_to_world}}}
    towards = light_direction(LIGHT_THETA, LIGHT_PHI)
    emitters = {"light": {"type": "directional", "direction": [-v for v in towards],
                          "irradiance": {"type": "rgb", "value": LIGHT_INTENSITY}}}
    info = {"medium": "derived from the transfer function", "resolution": list(scene.resolution),
            "max_extinction": float(sigma.max())}
    return box, emitters, info


def mitsuba_sensor(mi, width, height, sample_count=1):
    """The default camera as a Mitsuba sensor. Our pixel (x, y) takes its samples in raster
    [x - 1/2, x + 1/2) (its centre on the raster's integer point, the image window's corner
    for pixel 0), Mitsuba's in [x, x + 1): the principal point moves Mitsuba's image by half a
    pixel up and towards +x so that the two films sample the same rays."""
    T = mi.ScalarTransform4f
    return {
        "type": "perspective", "fov": CAMERA_FOV, "fov_axis": "y",
        "principal_point_offset_x": -0.5 / width, "principal_point_offset_y": -0.5 / height,
        "to_world": T().look_at(origin=list(CAMERA_POSITION), target=[0, 0, 0], up=[0, 1, 0]),
        "film": {"type": "hdrfilm", "width": width, "height": height, "rfilter": {"type": "box"}},
        "sampler": {"type": "independent", "sample_count": sample_count},
    }


def run_mitsuba(args):
    libllvm = use_newest_libllvm()
    import drjit as dr
    import mitsuba as mi

    mi.set_variant(args.variant)
    if args.medium:
        with open(args.medium) as text:
            box, emitters, info = mitsuba_medium_from_export(mi, json.load(text))
    else:
        box, emitters, info = mitsuba_medium_from_transfer_function(mi, args)
    description = {
        "type": "scene",
        "integrator": {"type": "volpath", "max_depth": args.max_depth, "rr_depth": args.rr_depth},
        "sensor": mitsuba_sensor(mi, args.width, args.height),
        "box": box,
        **emitters,
    }
    loaded = mi.load_dict(description)
    result = {}
    seed = [0]

    def step():
        result["image"] = mi.render(loaded, spp=1, seed=seed[0])
        dr.eval(result["image"])
        dr.sync_thread()
        seed[0] += 1

    times = time_steps(args, step)
    image = np.array(result["image"])
    rgb8 = (np.clip(image[..., :3], 0.0, 1.0) ** (1 / 2.2) * 255).astype(np.uint8)
    if args.save:
        mi.util.write_bitmap(args.save, result["image"][..., :3])
    median_s = statistics.median(times) / 1000.0
    row(args, "Mitsuba 3 volpath", times, version=mi.__version__, variant=args.variant, max_depth=args.max_depth,
        rr_depth=args.rr_depth, libllvm=libllvm if args.variant.startswith("llvm") else None,
        paths_per_s=args.width * args.height / median_s, lit_fraction=lit_fraction(rgb8),
        width=args.width, height=args.height, **info)


# ---------------------------------------------------------------- command line

def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["load-pydicom", "load-sitk", "vtk", "mitsuba"])
    parser.add_argument("--series", required=True)
    parser.add_argument("--tf")
    parser.add_argument("--mapper", choices=["fixed", "gpu"], default="fixed")
    parser.add_argument("--step", default="default")
    parser.add_argument("--variant", default="llvm_ad_rgb")
    parser.add_argument("--medium", help="the JSON line of `zendral_bench medium` (its grid files)")
    parser.add_argument("--max-depth", type=int, default=512)
    parser.add_argument("--rr-depth", type=int, default=3)
    parser.add_argument("--width", type=int, default=1024)
    parser.add_argument("--height", type=int, default=768)
    parser.add_argument("--passes", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--budget", type=float, default=0.0)
    parser.add_argument("--min-passes", type=int, default=3)
    parser.add_argument("--save")
    parser.add_argument("--label")
    args = parser.parse_args(argv)
    if args.command in ("vtk", "mitsuba") and not args.tf:
        parser.error("--tf is required for the renderers")
    if args.command.startswith("load"):
        run_load(args)
    elif args.command == "vtk":
        run_vtk(args)
    else:
        run_mitsuba(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
