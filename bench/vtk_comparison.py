"""Side by side: zendral's default rendering of a CT and VTK's shaded volume rendering of the same
voxels with the CT-Bone preset users know from 3D Slicer, at the same size and from the same side.

    PYTHONPATH=. .venv/bin/python bench/vtk_comparison.py [--data ../shared/data/ct_pancreas_philips]
        [--size 640 480] [--passes 64] [--view anterior] [-o build/bench/vtk_comparison.png]

zendral renders through ``pyzendral.Scene`` with its defaults (shaded ray casting, body mask,
framing on what shows) and the CT-Bone preset. VTK (``bench/setup.sh`` installs it) renders the
voxels zendral loaded, placed in the patient frame by the loaded affine, with
vtkGPUVolumeRayCastMapper on an offscreen EGL window (Mesa's llvmpipe here), shading on (ambient
0.2, diffuse 1, specular 0, as Slicer's preset) and Slicer's CT-Bone opacity and colour points,
its camera on the same side, framed on the voxels above 150 HU (ResetCamera, zoomed by 1.3 so
that the bone's box, not its bounding sphere, fills the frame). The image is written with a label
under each half; the script reports the seconds each took and judges nothing.
"""

import argparse
import os
import pathlib
import sys
import time

import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "bench"))
from peers import window_pixels  # noqa: E402  (the bench's scripts sit side by side)
DEFAULT_DATA = REPO.parent / "shared" / "data" / "ct_pancreas_philips"

# 3D Slicer's "CT-Bone" volume property: (HU, opacity) and (HU, r, g, b).
SLICER_CT_BONE_OPACITY = [(-3024, 0.0), (-16.4458, 0.0), (641.385, 0.715686), (3071, 0.705882)]
SLICER_CT_BONE_COLOUR = [(-3024, 0.0, 0.0, 0.0), (-16.4458, 0.729412, 0.254902, 0.301961),
                         (641.385, 0.905882, 0.815686, 0.552941), (3071, 1.0, 1.0, 1.0)]
# Where the camera looks from, in the patient frame (LPS), and which way is up.
VIEWS = {"anterior": ((0, -1, 0), (0, 0, 1)), "posterior": ((0, 1, 0), (0, 0, 1)),
         "left": ((1, 0, 0), (0, 0, 1)), "right": ((-1, 0, 0), (0, 0, 1))}


def render_zendral(data, size, passes, view):
    import pyzendral as zd

    with zd.Scene(data, preset="CT-Bone", view=view, size=tuple(size), seed=1) as scene:
        start = time.perf_counter()
        image = np.asarray(scene.render(passes))[..., :3]
        seconds = time.perf_counter() - start
        voxels = scene._core.volume_array()
        info = scene.info()
    return image, seconds, voxels, info


def render_vtk(voxels, info, size, view):
    os.environ.setdefault("VTK_DEFAULT_OPENGL_WINDOW", "vtkEGLRenderWindow")
    import vtk
    from vtk.util import numpy_support

    spacing = np.asarray(info["spacing"], float)
    affine = np.asarray(info["affine"], float)
    image = vtk.vtkImageData()
    image.SetDimensions(*voxels.shape[::-1])
    image.SetSpacing(*spacing)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(np.ascontiguousarray(voxels).ravel(), deep=True))
    # Voxel index to LPS: the loaded affine, its spacing taken by the image.
    placement = vtk.vtkMatrix4x4()
    for row in range(3):
        for column in range(3):
            placement.SetElement(row, column, affine[row, column] / spacing[column])
        placement.SetElement(row, 3, affine[row, 3])

    opacity, colour = vtk.vtkPiecewiseFunction(), vtk.vtkColorTransferFunction()
    for value, alpha in SLICER_CT_BONE_OPACITY:
        opacity.AddPoint(value, alpha)
    for value, r, g, b in SLICER_CT_BONE_COLOUR:
        colour.AddRGBPoint(value, r, g, b)
    prop = vtk.vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOn()
    prop.SetAmbient(0.2)
    prop.SetDiffuse(1.0)
    prop.SetSpecular(0.0)

    mapper = vtk.vtkGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    actor = vtk.vtkVolume()
    actor.SetMapper(mapper)
    actor.SetProperty(prop)
    actor.SetUserMatrix(placement)

    renderer = vtk.vtkRenderer()
    renderer.SetBackground(0.0, 0.0, 0.0)
    renderer.AddVolume(actor)
    # Framed on the bone, as zendral frames on what its preset shows.
    k, j, i = np.nonzero(voxels[::2, ::2, ::2] > 150)
    corners = np.array([[a, b, c, 1.0] for a in (i.min() * 2, i.max() * 2) for b in (j.min() * 2, j.max() * 2)
                        for c in (k.min() * 2, k.max() * 2)])
    points = corners @ affine.T
    lo, hi = points[:, :3].min(axis=0), points[:, :3].max(axis=0)
    centre = (lo + hi) / 2
    direction, up = (np.asarray(v, float) for v in VIEWS[view])
    camera = renderer.GetActiveCamera()
    camera.SetFocalPoint(*centre)
    camera.SetPosition(*(centre + direction * 1000.0))
    camera.SetViewUp(*up)
    renderer.ResetCamera(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2])
    camera.Zoom(1.3)   # ResetCamera fits the box's bounding sphere: the box itself about as large as ours

    window = vtk.vtkRenderWindow()
    window.SetOffScreenRendering(True)
    window.AddRenderer(renderer)
    window.SetSize(*size)
    start = time.perf_counter()
    window.Render()
    window.WaitForCompletion()
    seconds = time.perf_counter() - start
    _, pixels = window_pixels(window)
    return np.ascontiguousarray(pixels[..., :3]), seconds, vtk.vtkVersion.GetVTKVersion()


def labelled(images, labels):
    from PIL import Image, ImageDraw

    height = max(image.shape[0] for image in images)
    band = 28
    canvas = Image.new("RGB", (sum(image.shape[1] for image in images), height + band), "black")
    draw = ImageDraw.Draw(canvas)
    x = 0
    for image, label in zip(images, labels):
        canvas.paste(Image.fromarray(image), (x, 0))
        draw.text((x + 8, height + 8), label, fill=(220, 220, 220))
        x += image.shape[1]
    return canvas


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA)
    parser.add_argument("--size", type=int, nargs=2, default=[640, 480], metavar=("W", "H"))
    parser.add_argument("--passes", type=int, default=64)
    parser.add_argument("--view", choices=sorted(VIEWS), default="anterior")
    parser.add_argument("-o", "--output", type=pathlib.Path, default=REPO / "build" / "bench" / "vtk_comparison.png")
    args = parser.parse_args(argv)
    if not args.data.is_dir():
        sys.exit(f"vtk_comparison: no CT series at {args.data}")
    ours, our_seconds, voxels, info = render_zendral(args.data, args.size, args.passes, args.view)
    try:
        theirs, their_seconds, version = render_vtk(voxels, info, args.size, args.view)
    except ImportError:
        sys.exit("vtk_comparison: VTK is not installed (bench/setup.sh installs it)")
    args.output.parent.mkdir(parents=True, exist_ok=True)
    labelled([ours, theirs], [f"zendral, defaults (CT-Bone), {args.passes} passes",
                              f"VTK {version} GPU ray cast mapper, shaded, Slicer's CT-Bone"]).save(args.output)
    print(f"zendral: {our_seconds:.2f} s for {args.passes} passes; VTK: {their_seconds:.2f} s for one frame; "
          f"wrote {args.output}")


if __name__ == "__main__":
    main()
