"""Renders the README's images into docs/images with the installed ``zendral`` command.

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=str(REPO.parent / "shared" / "data"), help="folder of the series")
    args = parser.parse_args()
    zendral = shutil.which("zendral", path=str(pathlib.Path(sys.executable).parent)) or "zendral"
    IMAGES.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for name, (series, options) in RENDERS.items():
            command = [zendral, "render", str(pathlib.Path(args.data) / series), *SMALL, *options, "--png", name]
            print(" ".join(command[1:]), flush=True)
            subprocess.run(command, cwd=work, check=True, stdout=subprocess.DEVNULL)
            shutil.copyfile(pathlib.Path(work) / "Save" / "RenderedImages" / f"{name}.png", IMAGES / f"{name}.png")
        render_organs(zendral, args.data, work)


if __name__ == "__main__":
    main()
