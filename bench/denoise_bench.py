"""How many passes the realistic renderer needs for a given error, with and without the denoiser.

    .venv/bin/python bench/denoise_bench.py [--data DIR] [--res W H] [--reference-passes N] [--max-passes N]

On the real CT (``../shared/data/ct_pancreas_philips``) as ``zendral render --renderer realistic`` shows it
(CT-Bone, anterior view, the studio environment), on a small film (default 512 x 384, so that the reference
stays affordable): the relative MSE, mean((x - ref)^2 / (ref^2 + 0.01)) over pixels and colour channels of the
linear radiance, of the running average after 1, 2, 4, ... passes, as it is and denoised (Intel Open Image
Denoise through ``pyzendral.denoise``, guided by the film's albedo and normal planes), against a reference of
many passes (kept in bench/results/ for later runs with the same settings). The reference's own noise adds to
every error alike; it is estimated from its two halves (var = relMSE(half a, half b) / 4) and taken off. The
same errors over the pixels where the volume shows alone say more than the whole image's, most of which sees
the environment, the same at every pass. Then the passes each way needs for relMSE <= --target, and the seconds
a --full-res image takes with the denoiser at that many passes (rendering plus denoising, wall and CPU time);
that image, box-filtered down to the small film, is checked against the reference too.
Prints a table and writes bench/results/denoise-latest.json. Reports; never judges.
"""

import argparse
import json
import os
import pathlib
import sys
import time
import types

import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[1]
DEFAULT_DATA = REPO.parent / "shared" / "data" / "ct_pancreas_philips"
RESULTS = REPO / "bench" / "results"


def relative_mse(x, reference, mask=None):
    """mean((x - ref)^2 / (ref^2 + 0.01)) over the pixels (those of mask only, when given) and colour channels."""
    x, reference = x[..., :3].astype(np.float64), reference[..., :3].astype(np.float64)
    terms = (x - reference) ** 2 / (reference ** 2 + 1e-2)
    return float(np.mean(terms if mask is None else terms[mask]))


class Reference:
    """The converged image: two independent halves of many passes, kept in bench/results/ for later runs. Their
    difference measures the reference's own noise, which adds to every error alike and is taken off: the mean
    of the halves has half the variance of one, so its share is relMSE(half a, half b) / 4."""

    def __init__(self, core, args):
        path = RESULTS / (f"denoise-reference-{args.data.name}-{args.res[0]}x{args.res[1]}-"
                          f"{args.reference_passes}-seed{args.seed + 1}.npz")
        if path.is_file():
            stored = np.load(path)
            halves, self.seconds = (stored["half_a"], stored["half_b"]), float(stored["seconds"])
        else:
            start = time.perf_counter()
            halves = []
            for _ in range(2):
                core.rendering(args.reference_passes // 2)
                halves.append(core.get_film_planes()["radiance"])
            self.seconds = time.perf_counter() - start
            RESULTS.mkdir(parents=True, exist_ok=True)
            np.savez_compressed(path, half_a=halves[0], half_b=halves[1], seconds=self.seconds)
        self.image = (halves[0].astype(np.float64) + halves[1]) / 2
        # The pixels where the volume shows: the others see the environment, the same at every pass.
        self.volume = self.image[..., 3] > 0
        self.noise = {"all": relative_mse(*halves) / 4, "volume": relative_mse(*halves, self.volume) / 4}

    def errors(self, x):
        return {"all": relative_mse(x, self.image) - self.noise["all"],
                "volume": relative_mse(x, self.image, self.volume) - self.noise["volume"]}


def load_scene(zdl, data, res, seed):
    """The realistic renderer's scene as the command line builds it by default: the modality's preset, the
    anterior view at zoom 1, the studio environment alone."""
    from pyzendral.cli import _environment
    from pyzendral.scene import apply_scene, validate

    if not zdl.load_volume(data, renderer="realistic", res=tuple(res), preset="auto", view="anterior", seed=seed):
        sys.exit(f"could not load {data}")
    tables = _environment(types.SimpleNamespace(envmap=None, renderer="realistic"), {})
    if not apply_scene(validate(tables)):
        sys.exit("could not apply the studio environment")


class Average:
    """Running averages of single passes (each rendering(1) is an independent pass of the same film)."""

    def __init__(self, core):
        self.core, self.count, self.sums = core, 0, None

    def add_pass(self):
        if not self.core.rendering(1):
            sys.exit("a pass failed")
        planes = self.core.get_film_planes()
        if self.sums is None:
            self.sums = {name: np.zeros(planes[name].shape, np.float64) for name in ("radiance", "albedo", "normal")}
        for name, total in self.sums.items():
            total += planes[name]
        self.count += 1

    def planes(self):
        return {name: (total / self.count).astype(np.float32) for name, total in self.sums.items()}


def passes_needed(curve, key, target):
    for row in curve:
        if row[key] <= target:
            return row["passes"]
    return None


def timed_full_image(zdl, core, args, passes):
    """A full-size image rendered at ``passes`` and denoised: wall and CPU seconds of each step (on a shared
    machine the CPU seconds over the cores used are the steadier figure), and the denoised radiance."""
    from pyzendral.denoise import denoise

    load_scene(zdl, args.data, args.full_res, args.seed + 2)
    clocks = [(time.perf_counter(), time.process_time())]
    core.rendering(passes)
    clocks.append((time.perf_counter(), time.process_time()))
    planes = core.get_film_planes()
    clean = denoise(planes["radiance"], planes["albedo"], planes["normal"], quality=args.quality,
                    prefilter=args.prefilter)
    clocks.append((time.perf_counter(), time.process_time()))
    steps = {}
    for name, before, after in (("render", clocks[0], clocks[1]), ("denoise", clocks[1], clocks[2])):
        steps[f"{name}_seconds"] = after[0] - before[0]
        steps[f"{name}_cpu_seconds"] = after[1] - before[1]
    steps["passes"] = passes
    steps["total_seconds"] = steps["render_seconds"] + steps["denoise_seconds"]
    steps["total_cpu_seconds"] = steps["render_cpu_seconds"] + steps["denoise_cpu_seconds"]
    return steps, clean


def box_down(image, factor):
    h, w = image.shape[0] // factor, image.shape[1] // factor
    return image[:h * factor, :w * factor].reshape(h, factor, w, factor, -1).mean(axis=(1, 3))


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", type=pathlib.Path, default=DEFAULT_DATA, help="DICOM folder (default: %(default)s)")
    parser.add_argument("--res", type=int, nargs=2, default=[512, 384], metavar=("W", "H"),
                        help="film of the error curve and the reference (default: 512 384)")
    parser.add_argument("--full-res", type=int, nargs=2, default=[1024, 768], metavar=("W", "H"),
                        help="film of the timed denoised image (default: 1024 768)")
    parser.add_argument("--reference-passes", type=int, default=512, metavar="N",
                        help="passes of the reference, two halves of N / 2 (default: %(default)s)")
    parser.add_argument("--max-passes", type=int, default=128, metavar="N",
                        help="longest average measured; the curve doubles up to it (default: %(default)s)")
    parser.add_argument("--target", type=float, default=0.01, help="relative MSE to reach (default: %(default)s)")
    parser.add_argument("--quality", default="high", choices=("high", "balanced", "fast"),
                        help="OIDN's quality setting (default: %(default)s)")
    parser.add_argument("--prefilter", action="store_true", help="clean the albedo and normal first (see denoise)")
    parser.add_argument("--images", type=pathlib.Path, metavar="DIR",
                        help="also write the reference and each average, as rendered and denoised, as PNGs")
    parser.add_argument("--seed", type=int, default=1, help="seed of the first scene (default: %(default)s)")
    args = parser.parse_args(argv)
    if not args.data.is_dir():
        sys.exit(f"{args.data} is not there: the bench needs the real CT (see ../shared/data/README.md)")

    import pyzendral as zdl
    import pyzendral_core as core
    from pyzendral.denoise import denoise

    zdl.init()
    # The reference, the averages and the full image each have a seed of their own: independent passes.
    load_scene(zdl, args.data, args.res, args.seed + 1)
    reference = Reference(core, args)
    load_scene(zdl, args.data, args.res, args.seed)
    exposure = core.scene_description()["camera"]["exposure"]
    save_png(args.images, "reference", reference.image, exposure)

    curve, average, checkpoint, denoise_seconds = [], Average(core), 1, []
    while checkpoint <= args.max_passes:
        while average.count < checkpoint:
            average.add_pass()
        planes = average.planes()
        start = time.perf_counter()
        clean = denoise(planes["radiance"], planes["albedo"], planes["normal"], quality=args.quality,
                        prefilter=args.prefilter)
        denoise_seconds.append(time.perf_counter() - start)
        noisy, denoised = reference.errors(planes["radiance"]), reference.errors(clean)
        curve.append({"passes": checkpoint, "noisy": noisy["all"], "denoised": denoised["all"],
                      "noisy_volume": noisy["volume"], "denoised_volume": denoised["volume"]})
        save_png(args.images, f"passes-{checkpoint:04d}", planes["radiance"], exposure)
        save_png(args.images, f"passes-{checkpoint:04d}-denoised", clean, exposure)
        print(f"{checkpoint:5d} passes: relMSE {noisy['all']:.5f} noisy, {denoised['all']:.5f} denoised", flush=True)
        checkpoint *= 2

    keys = ("noisy", "denoised", "noisy_volume", "denoised_volume")
    needed = {key: passes_needed(curve, key, args.target) for key in keys}
    result = {"data": str(args.data), "res": args.res, "full_res": args.full_res, "quality": args.quality,
              "prefilter": args.prefilter, "reference_passes": args.reference_passes,
              "reference_seconds": reference.seconds, "reference_noise": reference.noise,
              "volume_pixels": float(reference.volume.mean()), "denoise_seconds": float(np.median(denoise_seconds)),
              "target": args.target, "curve": curve, "passes_needed": needed}
    if needed["denoised"] is not None:
        full, clean = timed_full_image(zdl, core, args, needed["denoised"])
        factor = clean.shape[1] // reference.image.shape[1]
        full.update({f"relMSE_box_filtered_{key}": value
                     for key, value in reference.errors(box_down(clean, factor)).items()})
        result["full_image"] = full
        save_png(args.images, "full-denoised", clean, exposure)
    result["cores"] = os.cpu_count()
    result["load_average"] = os.getloadavg()
    zdl.shutdown()
    report(args, result)
    RESULTS.mkdir(parents=True, exist_ok=True)
    (RESULTS / "denoise-latest.json").write_text(json.dumps(result, indent=2))
    return 0


def save_png(folder, name, radiance, exposure):
    if folder is None:
        return
    from PIL import Image

    from pyzendral.denoise import film_bytes

    folder.mkdir(parents=True, exist_ok=True)
    Image.fromarray(film_bytes(radiance.astype(np.float32), exposure), "RGBA").save(folder / f"{name}.png")


def report(args, result):
    print()
    print(f"{args.data.name}, {args.res[0]} x {args.res[1]}, reference {args.reference_passes} passes "
          f"({result['reference_seconds']:.0f} s; its own relMSE {result['reference_noise']['all']:.5f}, "
          f"{result['reference_noise']['volume']:.5f} on the volume's pixels, taken off), OIDN quality "
          f"{args.quality}{', guides prefiltered' if args.prefilter else ''}; the volume shows in "
          f"{100 * result['volume_pixels']:.0f} % of the pixels")
    print(f"{'':6}  {'relMSE, all pixels':>20}  {'volume pixels only':>20}")
    print(f"{'passes':>6}  {'noisy':>9}  {'denoised':>9}  {'noisy':>9}  {'denoised':>9}")
    for row in result["curve"]:
        print(f"{row['passes']:6d}  {row['noisy']:9.5f}  {row['denoised']:9.5f}  {row['noisy_volume']:9.5f}  "
              f"{row['denoised_volume']:9.5f}")
    for key, value in result["passes_needed"].items():
        print(f"passes for relMSE <= {args.target:g}, {key.replace('_', ', ')} pixels" if "volume" in key
              else f"passes for relMSE <= {args.target:g}, {key}", end=": ")
        print(value if value is not None else f"more than {args.max_passes}")
    full = result.get("full_image")
    if full:
        print(f"{args.full_res[0]} x {args.full_res[1]} at {full['passes']} passes with the denoiser: "
              f"{full['total_seconds']:.1f} s ({full['render_seconds']:.1f} s rendering, "
              f"{full['denoise_seconds']:.1f} s denoising); CPU {full['total_cpu_seconds']:.1f} s on "
              f"{result['cores']} cores (load average {result['load_average'][0]:.1f}); box-filtered to "
              f"{args.res[0]} x {args.res[1]}: relMSE {full['relMSE_box_filtered_all']:.5f}, "
              f"{full['relMSE_box_filtered_volume']:.5f} on the volume's pixels")


if __name__ == "__main__":
    sys.exit(main())
