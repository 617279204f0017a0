"""How fast the progressive renderers converge: relative MSE after a few passes against a
many-pass reference, and the time per pass, on the real CT.

    PYTHONPATH=. .venv/bin/python bench/convergence.py [--data ../shared/data/ct_pancreas_philips]
        [--size 256 192] [--passes 16] [--reference 1024 256] [--seeds 3] [--json out.json]

For each renderer (ray casting, then realistic; CT-Bone, anterior view) the reference is the
linear radiance of one render of --reference passes (ray casting, realistic); the measured images
are renders of --passes passes with --seeds other seeds. The relative MSE is
mean((x - ref)^2 / (ref^2 + 0.01)) over the colour channels of the pixels the reference sees
(opacity > 0), averaged over the seeds, less the reference's own share (its variance is the
measured one scaled by passes / reference passes). The ray caster is also measured unshaded, and
the time per pass is the mean over the measured renders. It reports and never judges.
"""

import argparse
import json
import pathlib
import sys
import time

import numpy as np

import pyzendral as zd

FLOOR = 0.01
DEFAULT_DATA = pathlib.Path(__file__).resolve().parents[2] / "shared" / "data" / "ct_pancreas_philips"


def rel_mse(image, reference, mask):
    x, r = image[..., :3][mask], reference[..., :3][mask]
    return float(np.mean((x - r) ** 2 / (r ** 2 + FLOOR)))


def shading_available():
    import pyzendral_core

    return "shading" in dict(pyzendral_core.scene_description_fields()).get("visualizer", {})


def render(volume, renderer, size, passes, seed, shading):
    """(linear radiance, seconds per pass) of one render of a fresh scene."""
    options = {"shading": shading} if shading is not None else {}
    seconds = []
    with zd.Scene(volume, renderer=renderer, preset="CT-Bone", view="anterior", size=tuple(size), seed=seed,
                  **options) as scene:
        start = time.perf_counter()
        image = scene.render(passes, progress=lambda done, asked, elapsed: seconds.append((done, elapsed)))
        wall = time.perf_counter() - start
    done, elapsed = seconds[-1] if seconds else (passes, wall)
    return np.asarray(image.radiance, np.float64), elapsed / max(done, 1)


def measure(volume, renderer, size, passes, reference_passes, seeds, shading):
    reference, _ = render(volume, renderer, size, reference_passes, 1, shading)
    mask = reference[..., 3] > 0
    errors, times = [], []
    for seed in range(2, 2 + seeds):
        image, per_pass = render(volume, renderer, size, passes, seed, shading)
        errors.append(rel_mse(image, reference, mask))
        times.append(per_pass)
    measured = float(np.mean(errors))
    # The reference's own noise adds passes / reference_passes of the measured error.
    corrected = measured / (1.0 + passes / reference_passes)
    return {"renderer": renderer, "shading": shading, "passes": passes, "reference_passes": reference_passes,
            "seeds": seeds, "rel_mse": corrected, "rel_mse_raw": measured, "rel_mse_per_seed": errors,
            "ms_per_pass": 1000.0 * float(np.mean(times)), "pixels": int(mask.sum())}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default=str(DEFAULT_DATA), help="DICOM folder (default: %(default)s)")
    parser.add_argument("--size", nargs=2, type=int, default=[256, 192], metavar=("W", "H"))
    parser.add_argument("--passes", type=int, default=16)
    parser.add_argument("--reference", nargs=2, type=int, default=[1024, 256], metavar=("RAYCASTING", "REALISTIC"),
                        help="passes of the references (default: %(default)s)")
    parser.add_argument("--seeds", type=int, default=3, help="measured renders per row (default: %(default)s)")
    parser.add_argument("--renderers", nargs="+", default=["raycasting", "realistic"])
    parser.add_argument("--json", help="also write the rows here")
    args = parser.parse_args(argv)
    if not pathlib.Path(args.data).is_dir():
        print(f"no data at {args.data}: nothing measured")
        return 0
    volume = zd.open(args.data)
    cases = []
    if "raycasting" in args.renderers:
        cases += [("raycasting", True), ("raycasting", False)] if shading_available() else [("raycasting", None)]
    if "realistic" in args.renderers:
        cases.append(("realistic", None))
    rows = []
    print(f"{'renderer':<12} {'shading':<8} {'passes':>6} {'reference':>9} {'rel. MSE':>10} {'ms/pass':>8}")
    for renderer, shading in cases:
        reference = args.reference[0] if renderer == "raycasting" else args.reference[1]
        row = measure(volume, renderer, args.size, args.passes, reference, args.seeds, shading)
        rows.append(row)
        label = "-" if shading is None else ("on" if shading else "off")
        print(f"{renderer:<12} {label:<8} {row['passes']:>6} {reference:>9} {row['rel_mse']:>10.3e} "
              f"{row['ms_per_pass']:>8.1f}", flush=True)
    if args.json:
        pathlib.Path(args.json).write_text(json.dumps(rows, indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
