"""The realistic renderer at equal image quality: time until the relative MSE against a converged
reference falls below 0.01 and 0.001, ours against Mitsuba 3 and Blender's Cycles.

    .venv/bin/python bench/equal_quality.py [--max-spp 256] [--reference-spp 2048] [--no-cycles]

`make bench-build` first (zendral_bench), and bench/setup.sh for the peers (Cycles lives in
build/bench/cycles-venv: bpy pins a NumPy of its own). Paths per second alone says little: a
renderer that draws cheaper but noisier samples needs more of them. This script renders the
medium of the agreement check ("isotropic": bench/agreement.py's phantom torso, transfer
function, directional light and constant environment; 160 x 120 film) with each renderer at 1,
2, 4, ... samples per pixel and measures, over the body's pixels, the relative MSE
mean((x - ref)^2 / (ref^2 + 0.01)) against a reference: the mean of two halves of ours and two
of Mitsuba at --reference-spp each (they agree within the noise, bench/README.md), its own
share of the error (estimated from the halves) taken off. The error falls as 1 / spp, so the
samples a renderer needs for a target come from a fit through its measured points; its time is
those samples at its steady cost per sample (ours: the median pass; Mitsuba: renders of 64
spp; Cycles: the slope between its largest and smallest render, so that its per-render set-up,
which a user pays once, is left out), the set-up costs reported beside it.
"""

import argparse
import json
import pathlib
import subprocess
import sys
import time

import numpy as np

BENCH = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH))
import agreement  # noqa: E402

CYCLES_PYTHON = agreement.BUILD / "cycles-venv" / "bin" / "python"
TARGETS = (0.01, 0.001)
FLOOR = 0.01     # the relative MSE's guard for dark pixels (ref^2 + FLOOR)


def rel_mse(image, reference, mask):
    return float(np.mean((image[mask] - reference[mask]) ** 2 / (reference[mask] ** 2 + FLOOR)))


def ours(series, tf, folder, spp, seed, width, height):
    """(seconds per pass, image) of one run of spp passes."""
    raw = folder / f"zendral-{spp}-{seed}.npy"
    row = agreement.zendral("render", series, tf, [
        "--renderer", "1", "--device", "GPU", "--width", str(width), "--height", str(height),
        "--passes", str(spp), "--warmup", "0", "--seed", str(seed), "--save-raw", str(raw)])
    return row["median_ms"] / 1000.0, np.load(raw).astype(np.float64)


def mitsuba_scene(medium_json, width, height):
    import mitsuba as mi
    import peers

    medium = json.loads(medium_json.read_text())
    box, emitters, _ = peers.mitsuba_medium_from_export(mi, medium)
    return mi.load_dict({"type": "scene", "integrator": {"type": "volpath", "max_depth": -1, "rr_depth": 3},
                         "sensor": peers.mitsuba_sensor(mi, width, height, 1), "box": box, **emitters})


def mitsuba(scene, spp, seed):
    """(seconds, image) of spp samples in renders of at most 64."""
    import drjit as dr
    import mitsuba as mi

    total, done, chunk, seconds = None, 0, 0, 0.0
    while done < spp:
        n = min(agreement.MITSUBA_CHUNK, spp - done)
        start = time.perf_counter()
        image = mi.render(scene, spp=n, seed=seed * 1_000_003 + chunk)
        dr.eval(image)
        part = np.array(image, dtype=np.float64)[..., :3] * n
        seconds += time.perf_counter() - start
        total = part if total is None else total + part
        done += n
        chunk += 1
    return seconds, total / spp


def cycles(medium_json, folder, spp_list, seed, width, height):
    """{spp: (seconds, image)} from the Cycles peer in its own environment."""
    command = [str(CYCLES_PYTHON), str(BENCH / "cycles_peer.py"), str(medium_json), "--width", str(width),
               "--height", str(height), "--spp", ",".join(map(str, spp_list)), "--seed", str(seed),
               "--out", str(folder / "cycles")]
    done = subprocess.run(command, capture_output=True, text=True)
    rows = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not rows:
        raise RuntimeError(f"the Cycles peer failed:\n{done.stderr.strip()[-2000:]}")
    return {r["spp"]: (r["seconds"], np.load(r["image"]).astype(np.float64)) for r in rows}


def samples_for(target, points):
    """Samples per pixel at which the error reaches target, from a fit error = a / spp^b through the
    measured (spp, error) points (b near 1 for unbiased renderers); None beyond the last point x 64."""
    spp = np.array([p[0] for p in points], float)
    error = np.array([max(p[1], 1e-12) for p in points], float)
    slope, intercept = np.polyfit(np.log(spp), np.log(error), 1)
    if slope >= 0:
        return None
    needed = float(np.exp((np.log(target) - intercept) / slope))
    return needed if needed <= spp.max() * 64 else None


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--max-spp", type=int, default=256)
    parser.add_argument("--reference-spp", type=int, default=2048, help="per half; four halves make the reference")
    parser.add_argument("--width", type=int, default=160)
    parser.add_argument("--height", type=int, default=120)
    parser.add_argument("--no-cycles", action="store_true")
    args = parser.parse_args(argv)
    sys.path.insert(0, str(BENCH))
    import peers

    peers.use_newest_libllvm()
    import mitsuba as mi

    mi.set_variant("llvm_ad_rgb")
    folder = agreement.BUILD / "equal_quality"
    folder.mkdir(parents=True, exist_ok=True)
    series = agreement.phantom_series()
    tf = agreement.TRANSFER_FUNCTION
    medium = agreement.zendral("medium", series, tf, ["--out", str(folder)])
    medium_json = folder / "medium.json"
    medium_json.write_text(json.dumps(medium) + "\n")
    scene = mitsuba_scene(medium_json, args.width, args.height)

    agreement.log(f"reference: 2 x {args.reference_spp} of ours and of Mitsuba ...")
    halves = [ours(series, tf, folder, args.reference_spp, seed, args.width, args.height)[1][..., :3] for seed in (11, 12)]
    halves += [mitsuba(scene, args.reference_spp, seed)[1] for seed in (11, 12)]
    reference = sum(halves) / 4.0
    mask = agreement.body_mask(ours(series, tf, folder, 128, 3, args.width, args.height)[1])
    # Each half's error is relMSE(a, b) / 2; the mean of four halves has an eighth of that.
    reference_error = (rel_mse(halves[0], halves[1], mask) + rel_mse(halves[2], halves[3], mask)) / 2.0 / 8.0

    spp_list = [2 ** k for k in range(int(np.log2(args.max_spp)) + 1)]
    results = {"film": [args.width, args.height], "pixels": int(mask.sum()), "reference_spp": 4 * args.reference_spp,
               "reference_error": reference_error, "renderers": {}}

    agreement.log("ours ...")
    points, per_pass = [], []
    for spp in spp_list:
        seconds, image = ours(series, tf, folder, spp, 21, args.width, args.height)
        per_pass.append(seconds)
        points.append((spp, rel_mse(image[..., :3], reference, mask) - reference_error, image[..., :3].mean()))
    results["renderers"]["ours"] = {"points": points, "seconds_per_spp": float(np.median(per_pass[-3:]))}

    agreement.log("Mitsuba 3 ...")
    mitsuba(scene, agreement.MITSUBA_CHUNK, 99)   # compiles its kernels
    points = []
    for spp in spp_list:
        _, image = mitsuba(scene, spp, 21)
        points.append((spp, rel_mse(image, reference, mask) - reference_error, image.mean()))
    seconds, _ = mitsuba(scene, 4 * agreement.MITSUBA_CHUNK, 31)
    results["renderers"]["mitsuba"] = {"points": points, "seconds_per_spp": seconds / (4 * agreement.MITSUBA_CHUNK),
                                       "version": mi.__version__}

    if not args.no_cycles:
        if not CYCLES_PYTHON.exists():
            agreement.log(f"no Cycles: {CYCLES_PYTHON} is missing (bench/setup.sh makes it)")
        else:
            agreement.log("Cycles ...")
            rendered = cycles(medium_json, folder, spp_list, 21, args.width, args.height)
            points = [(spp, rel_mse(img, reference, mask) - reference_error, img.mean())
                      for spp, (_, img) in sorted(rendered.items())]
            first, last = min(rendered), max(rendered)
            slope = (rendered[last][0] - rendered[first][0]) / (last - first)
            results["renderers"]["cycles"] = {"points": points, "seconds_per_spp": slope,
                                              "setup_seconds": rendered[first][0] - slope * first}

    reference_mean = reference.mean()
    print(f"\nEqual quality, {args.width} x {args.height}, {results['pixels']} body pixels, reference "
          f"{4 * args.reference_spp} spp (its own relMSE {reference_error:.2e}, taken off)")
    print(f"{'renderer':<10} {'s per spp':>10} " + " ".join(f"{'spp @ ' + str(t):>12} {'s @ ' + str(t):>10}"
                                                          for t in TARGETS) + "   mean / reference")
    for name, r in results["renderers"].items():
        cells = []
        r["targets"] = {}
        for target in TARGETS:
            needed = samples_for(target, [(s, e) for s, e, _ in r["points"]])
            time_needed = None if needed is None else needed * r["seconds_per_spp"]
            r["targets"][str(target)] = {"spp": needed, "seconds": time_needed}
            cells.append(f"{'-' if needed is None else f'{needed:.1f}':>12} "
                         f"{'-' if time_needed is None else f'{time_needed:.2f}':>10}")
        print(f"{name:<10} {r['seconds_per_spp']:>10.4f} " + " ".join(cells) +
              f"   {r['points'][-1][2] / reference_mean:.4f}")
    for target in TARGETS:
        ours_s = results["renderers"]["ours"]["targets"][str(target)]["seconds"]
        for peer in ("mitsuba", "cycles"):
            peer_s = results["renderers"].get(peer, {}).get("targets", {}).get(str(target), {}).get("seconds")
            if ours_s and peer_s:
                print(f"relMSE {target}: ours / {peer} time {ours_s / peer_s:.3f} (speed {peer_s / ours_s:.2f} x)")
    (folder / "latest.json").write_text(json.dumps(results, indent=1) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
