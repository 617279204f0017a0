"""Renders the images of the README and docs/ into docs/images with the installed ``zendral`` command.

    .venv/bin/python scripts/readme_images.py [--data ../shared/data]

Each image is one ``zendral render`` call (listed below, so the README can say how it was
made); the series are the public scanner data beside the project.
"""

import argparse
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]
IMAGES = REPO / "docs" / "images"
SMALL = ["--res", "512", "384"]

# Image name -> (series folder, extra options).
RENDERS = {
    "default-ct_pancreas_philips": ("ct_pancreas_philips", ["--spp", "16"]),
    "default-mr_brain_t1_sag_siemens": ("mr_brain_t1_sag_siemens", ["--spp", "16"]),
    "default-mr_phantom_t1_jpegll": ("mr_phantom_t1_jpegll", ["--spp", "16"]),
    "CT-Bone": ("ct_pancreas_philips", ["--preset", "CT-Bone", "--spp", "8"]),
    "CT-Soft-Tissue": ("ct_pancreas_philips", ["--preset", "CT-Soft-Tissue", "--spp", "8"]),
    "CT-Lung": ("ct_pancreas_philips", ["--preset", "CT-Lung", "--spp", "8"]),
    "CT-AAA": ("ct_pancreas_philips", ["--preset", "CT-AAA", "--spp", "8"]),
    "CT-Cardiac": ("ct_pancreas_philips", ["--preset", "CT-Cardiac", "--spp", "8"]),
    "MR-Default": ("mr_brain_t1_sag_siemens", ["--preset", "MR-Default", "--view", "left", "--spp", "8"]),
    "CT-Bone-realistic": ("ct_pancreas_philips", ["--preset", "CT-Bone", "--renderer", "realistic",
                                                  "--spp", "64", "--seed", "1"]),
    "realistic-studio": ("ct_pancreas_philips", ["--preset", "CT-Bone-Realistic", "--renderer", "realistic",
                                                 "--spp", "64", "--seed", "1", "--denoise"]),
}


# The real CT as NIfTI with organs labelled by thresholds (tests/python/volume_writers.py).
ORGANS_IMAGE = "nifti-ct-organs"
ORGANS_OPTIONS = ["--labels", "organs.nii.gz", "--show", "1,2,3", "--colour", "1=red", "--colour", "2=blue",
                  "--colour", "3=yellow", "--spp", "16"]


def render_organs(zendral, data, work):
    sys.path.insert(0, str(REPO / "tests" / "python"))
    from volume_writers import write_ct_with_organs

    ct, organs = write_ct_with_organs(pathlib.Path(data) / "ct_pancreas_philips", work)
    command = [zendral, "render", ct.name, *SMALL, *ORGANS_OPTIONS, "--png", ORGANS_IMAGE]
    print(" ".join(command[1:]), flush=True)
    subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL)
    shutil.copyfile(pathlib.Path(work) / "Save" / "RenderedImages" / f"{ORGANS_IMAGE}.png",
                    IMAGES / f"{ORGANS_IMAGE}.png")


# The real CT with its right kidney as a surface mesh (marching cubes of a threshold) inside a
# see-through soft-tissue volume, path-traced with the volume and the mesh in one path (renderer
# 6) under the studio environment.
SURFACES_IMAGE = "ct-kidney-mesh"
SURFACES_OPTIONS = ["--renderer", "volume-surfaces", "--mesh", "kidney.ply:#e0402a", "--datamapper",
                    "soft-tissue-faint.txt", "--spp", "96", "--seed", "1", "--zoom", "1.3"]


def render_surfaces(zendral, data, work):
    import numpy as np

    from pyzendral.presets import preset_path
    from pyzendral.surfaces import read_dicom_series, surface_mesh, write_mesh

    ct = read_dicom_series(pathlib.Path(data) / "ct_pancreas_philips")
    values = np.asarray(ct.array)
    z, y, x = values.shape
    k, j, i = np.meshgrid(np.arange(z), np.arange(y), np.arange(x), indexing="ij", sparse=True)
    affine = ct.affine()
    middle = affine @ np.array([(x - 1) / 2, (y - 1) / 2, 0, 1])
    lateral = affine[0, 0] * i + affine[0, 1] * j - (middle[0] - affine[0, 3])   # mm towards the patient's left
    # Enhanced parenchyma on the patient's right, in the posterior half: the largest part is the kidney.
    mask = (values >= 140) & (values <= 330) & (lateral < -25) & (lateral > -120) & (j > 200) & (j < 380)
    write_mesh(pathlib.Path(work) / "kidney.ply", *surface_mesh(ct, mask, keep_largest=1))
    # CT-Soft-Tissue at a tenth of its opacity: the organs show through the body.
    lines = pathlib.Path(preset_path("CT-Soft-Tissue")).read_text().splitlines()
    faint = [f"Opacity {float(line.split()[1]) * 0.1:g}" if line.startswith("Opacity ") else line for line in lines]
    (pathlib.Path(work) / "soft-tissue-faint.txt").write_text("\n".join(faint) + "\n")
    series = pathlib.Path(data) / "ct_pancreas_philips"
    command = [zendral, "render", str(series), *SMALL, *SURFACES_OPTIONS, "--png", SURFACES_IMAGE]
    print(" ".join(command[1:]), flush=True)
    subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL)
    shutil.copyfile(pathlib.Path(work) / "Save" / "RenderedImages" / f"{SURFACES_IMAGE}.png",
                    IMAGES / f"{SURFACES_IMAGE}.png")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=str(REPO.parent / "shared" / "data"), help="folder of the series")
    parser.add_argument("--only", metavar="NAME", help="render only this image")
    args = parser.parse_args()
    zendral = shutil.which("zendral", path=str(pathlib.Path(sys.executable).parent)) or "zendral"
    IMAGES.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name, (series, options) in RENDERS.items():
            if args.only not in (None, name):
                continue
            command = [zendral, "render", str(pathlib.Path(args.data) / series), *SMALL, *options, "--png", name]
            print(" ".join(command[1:]), flush=True)
            subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL)
            shutil.copyfile(pathlib.Path(work) / "Save" / "RenderedImages" / f"{name}.png", IMAGES / f"{name}.png")
        if args.only in (None, ORGANS_IMAGE):
            render_organs(zendral, args.data, work)
        if args.only in (None, SURFACES_IMAGE):
            render_surfaces(zendral, args.data, work)


if __name__ == "__main__":
    main()
