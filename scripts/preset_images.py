"""Renders every transfer-function preset on the real series beside the project into
docs/images/presets/ (the images of docs/presets.md), with the object API.

    PYTHONPATH=. .venv/bin/python scripts/preset_images.py [--data ../shared/data] [--out DIR] [--only NAME ...]

CT presets are shown on the abdominal CT from the front, MR presets on the T1 brain from the
patient's left; the presets made for the path tracer (and a few others) also path traced under
the studio environment. Each image is 384 x 288, saved as a 256-colour PNG to keep the page small.
"""

import argparse
import os
import pathlib
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[1]
OUT = REPO / "docs" / "images" / "presets"
SIZE = (384, 288)
CT, MR = "ct_pancreas_philips", "mr_brain_t1_sag_siemens"
PASSES = {"raycasting": 8, "realistic": 64}

# Image name -> (series, preset, renderer, view).
IMAGES = {
    "CT-Bone": (CT, "CT-Bone", "raycasting", "anterior"),
    "CT-Bone-realistic": (CT, "CT-Bone", "realistic", "anterior"),
    "CT-Bone-Realistic": (CT, "CT-Bone-Realistic", "raycasting", "anterior"),
    "CT-Bone-Realistic-realistic": (CT, "CT-Bone-Realistic", "realistic", "anterior"),
    "CT-Soft-Tissue": (CT, "CT-Soft-Tissue", "raycasting", "anterior"),
    "CT-Soft-Tissue-realistic": (CT, "CT-Soft-Tissue", "realistic", "anterior"),
    "CT-Skin": (CT, "CT-Skin", "raycasting", "anterior"),
    "CT-Skin-realistic": (CT, "CT-Skin", "realistic", "anterior"),
    "CT-Muscle": (CT, "CT-Muscle", "raycasting", "anterior"),
    "CT-Muscle-realistic": (CT, "CT-Muscle", "realistic", "anterior"),
    "CT-Vessels": (CT, "CT-Vessels", "raycasting", "anterior"),
    "CT-Lung": (CT, "CT-Lung", "raycasting", "anterior"),
    "CT-AAA": (CT, "CT-AAA", "raycasting", "anterior"),
    "CT-Cardiac": (CT, "CT-Cardiac", "raycasting", "anterior"),
    "MR-Default": (MR, "MR-Default", "raycasting", "left"),
    "MR-Brain": (MR, "MR-Brain", "raycasting", "left"),
    "MR-Angio": (MR, "MR-Angio", "raycasting", "left"),
}


def studio():
    """The scene-description tables that light the path tracer with the studio environment alone
    (what ``zendral render`` does by default)."""
    from pyzendral.environment import ensure_studio_environment

    path = os.path.abspath(ensure_studio_environment())
    return {"environment": {"useEnvironmentMap": 1, "lightMode": 1, "backgroundMode": 1, "lightFilePath": path,
                            "lightPathType": 1, "backgroundFilePath": "", "scale": [1.0, 1.0]},
            "vis_light": []}


def render(data, name, out):
    """Renders the image ``name`` of IMAGES into ``out``; returns the file written."""
    import pyzendral as zd
    from PIL import Image

    series, preset, renderer, view = IMAGES[name]
    with zd.Scene(pathlib.Path(data) / series, renderer=renderer, preset=preset, view=view, size=SIZE,
                  seed=1) as scene:
        if renderer == "realistic":
            scene.apply_description(studio())
        image = scene.render(passes=PASSES[renderer])
    picture = image.to_pil().convert("RGB").quantize(256, method=Image.Quantize.MEDIANCUT)
    path = pathlib.Path(out) / f"{name}.png"
    path.parent.mkdir(parents=True, exist_ok=True)
    picture.save(path, optimize=True)
    return path


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=str(REPO.parent / "shared" / "data"),
                        help="folder holding the real series (default: ../shared/data)")
    parser.add_argument("--out", default=str(OUT), help="folder of the images (default: docs/images/presets)")
    parser.add_argument("--only", nargs="+", metavar="NAME", choices=sorted(IMAGES),
                        help="render only these images")
    args = parser.parse_args(argv)
    for series in {series for series, *_ in IMAGES.values()}:
        if not (pathlib.Path(args.data) / series).is_dir():
            parser.error(f"series folder not found: {pathlib.Path(args.data) / series}")
    out = os.path.abspath(args.out)
    data = os.path.abspath(args.data)
    # The studio environment is written under Save/ of the working folder: keep it out of the tree.
    with tempfile.TemporaryDirectory(prefix="zendral-presets-") as work:
        os.chdir(work)
        for name in args.only or IMAGES:
            path = render(data, name, out)
            print(f"{path} ({path.stat().st_size // 1024} KiB)", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
