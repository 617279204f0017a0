"""Runs the whole benchmark: our rows and the peers' on the same data, in one run, one table.

    .venv/bin/python bench/run.py [--quick] [--datasets ct,phantom] [--width W] [--height H]
                                  [--passes N] [--budget SECONDS] [--skip-peers] [--images]

`make bench` installs the peers (bench/setup.sh), builds build/bench and runs this. Every row
runs in its own process (its peak RSS is its own), one after the other. The table goes to
stdout, progress to stderr, and everything measured to bench/results/ as JSON (plus the table
as text). Nothing here judges the numbers: the exit status only says whether the bench ran.
See bench/README.md for the protocol.
"""

import argparse
import datetime
import json
import os
import pathlib
import platform
import shutil
import statistics
import subprocess
import sys
import time

BENCH = pathlib.Path(__file__).resolve().parent
ROOT = BENCH.parent
BUILD = ROOT / "build" / "bench"
BINARY = BUILD / "bench" / "zendral_bench"
BVH_BINARY = BUILD / "bench" / "bvh_bench"   # built where Embree is installed (bench/setup.sh)
PEERS = BENCH / "peers.py"
RESULTS = BENCH / "results"
REAL_CT = ROOT.parent / "shared" / "data" / "ct_pancreas_philips"
TRANSFER_FUNCTION = ROOT / "pyzendral" / "presets" / "CT-Bone.txt"
ROW_TIMEOUT = 3600          # a hung process must not hang the bench; no judgement of speed
STEPS = ("default", "voxel", "half")
MITSUBA_VARIANTS = ("llvm_ad_rgb", "scalar_rgb")


class Runner:
    def __init__(self, args):
        self.args = args
        self.count = 0
        self.images = None
        if args.images:
            self.images = RESULTS / f"images-{args.stamp}"
            self.images.mkdir(parents=True, exist_ok=True)

    def _run(self, what, command):
        self.count += 1
        started = time.perf_counter()
        print(f"[{self.count:2d}] {what} ...", end="", file=sys.stderr, flush=True)
        env = dict(os.environ, VTK_DEFAULT_OPENGL_WINDOW=os.environ.get("VTK_DEFAULT_OPENGL_WINDOW",
                                                                         "vtkEGLRenderWindow"))
        try:
            done = subprocess.run(command, capture_output=True, text=True, timeout=ROW_TIMEOUT, env=env,
                                  cwd=BUILD)
        except subprocess.TimeoutExpired:
            print(f" no answer after {ROW_TIMEOUT} s", file=sys.stderr, flush=True)
            return {"error": f"no answer after {ROW_TIMEOUT} s", "command": command}
        elapsed = time.perf_counter() - started
        lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
        if done.returncode != 0 or not lines:
            tail = (done.stderr or done.stdout).strip().splitlines()[-12:]
            reason = next((line for line in reversed(tail) if line.strip() and not line.startswith("  |")),
                          f"exit status {done.returncode}")
            print(f" failed ({reason.strip()[:120]})", file=sys.stderr, flush=True)
            return {"error": reason.strip(), "stderr_tail": tail, "returncode": done.returncode,
                    "command": command}
        row = json.loads(lines[-1])
        row["wall_s"] = round(elapsed, 2)
        print(f" {row['median_ms']:.1f} ms median of {row['passes']} ({elapsed:.0f} s)", file=sys.stderr,
              flush=True)
        return row

    def _film_options(self):
        return ["--width", str(self.args.width), "--height", str(self.args.height)]

    def _pass_options(self, budget=True):
        options = ["--passes", str(self.args.passes), "--warmup", str(self.args.warmup)]
        if budget and self.args.budget > 0:
            options += ["--budget", str(self.args.budget), "--min-passes", "1"]
        return options

    def _image(self, dataset, name):
        if not self.images:
            return []
        return ["--save", str(self.images / f"{dataset['key']}-{name}.png")]

    def ours(self, dataset, task, what, device=None, renderer=None, step=None):
        command = [str(BINARY), task, "--series", str(dataset["path"]), "--tf", str(TRANSFER_FUNCTION)]
        command += self._film_options() + self._pass_options()
        name = task
        if device:
            command += ["--device", device]
            name += f"-{device}"
        if renderer is not None:
            command += ["--renderer", str(renderer)]
            name += f"-type{renderer}"
        if step:
            command += ["--step", step]
            name += f"-{step}"
        if task == "render":
            command += self._image(dataset, "zendral-" + name)
        return self._run(f"{dataset['key']}: ours {what}", command)

    def export_medium(self, dataset):
        """The realistic renderer's medium as grid files for Mitsuba; the path of its description or None."""
        folder = BUILD / "data" / f"medium-{dataset['key']}"
        folder.mkdir(parents=True, exist_ok=True)
        command = [str(BINARY), "medium", "--series", str(dataset["path"]), "--tf", str(TRANSFER_FUNCTION),
                   "--out", str(folder)] + self._film_options()
        self.count += 1
        print(f"[{self.count:2d}] {dataset['key']}: ours, the path tracer's medium for Mitsuba ...", end="",
              file=sys.stderr, flush=True)
        done = subprocess.run(command, capture_output=True, text=True, timeout=ROW_TIMEOUT, cwd=BUILD)
        lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
        if done.returncode != 0 or not lines:
            reason = (done.stderr.strip().splitlines() or [f"exit status {done.returncode}"])[0]
            print(f" failed ({reason[:120]}): Mitsuba derives it from the transfer function", file=sys.stderr)
            return None, {"error": reason}
        description = folder / "medium.json"
        description.write_text(lines[-1] + "\n")
        print(" done", file=sys.stderr, flush=True)
        return description, json.loads(lines[-1])

    def peer(self, dataset, command_name, what, film=None, **options):
        command = [sys.executable, str(PEERS), command_name, "--series", str(dataset["path"]),
                   "--tf", str(TRANSFER_FUNCTION)]
        width, height = film or (self.args.width, self.args.height)
        command += ["--width", str(width), "--height", str(height)]
        command += self._pass_options()
        name = command_name
        for key, value in options.items():
            command += [f"--{key.replace('_', '-')}", str(value)]
            name += f"-{value}"
        if command_name in ("vtk", "mitsuba") and film is None:
            command += self._image(dataset, "peer-" + name)
        return self._run(f"{dataset['key']}: {what}", command)


# ---------------------------------------------------------------- data

def phantom_dataset(size, slices):
    folder = BUILD / "data" / f"phantom_{size}x{size}x{slices}"
    if not folder.is_dir() or len(list(folder.glob("*.dcm"))) != slices:
        sys.path.insert(0, str(ROOT))
        from pyzendral.phantom import write_phantom

        print(f"writing the phantom series {folder} ...", file=sys.stderr, flush=True)
        partial = folder.with_name(folder.name + ".partial")
        shutil.rmtree(partial, ignore_errors=True)
        write_phantom(partial, size=size, slices=slices, overwrite=True)
        shutil.rmtree(folder, ignore_errors=True)
        partial.rename(folder)
    return {"key": f"phantom{size}", "name": f"phantom {size} x {size} x {slices}", "path": folder}


def datasets(args):
    chosen = []
    wanted = args.datasets.split(",")
    if "ct" in wanted:
        if REAL_CT.is_dir():
            chosen.append({"key": "ct", "name": "real CT ct_pancreas_philips", "path": REAL_CT})
        else:
            print(f"note: {REAL_CT} is absent: the real-CT rows are skipped", file=sys.stderr)
    if "phantom" in wanted:
        chosen.append(phantom_dataset(*((64, 32) if args.quick else (512, 256))))
    return chosen


# ---------------------------------------------------------------- rows

def run_dataset(runner, dataset, args, mitsuba_variant, medium):
    rows, pairs = {}, []

    def pair(name, ours, peer, kind="time"):
        pairs.append({"row": name, "ours": ours, "peer": peer, "kind": kind})

    rows["load"] = runner.ours(dataset, "load", "loadDicomSeries")
    rows["scene-GPU"] = runner.ours(dataset, "scene", "DICOM route to a ready scene, device path", device="GPU")
    rows["scene-CPU"] = runner.ours(dataset, "scene", "DICOM route to a ready scene, host path", device="CPU")
    if not args.skip_peers:
        rows["pydicom"] = runner.peer(dataset, "load-pydicom", "pydicom + NumPy series load")
        rows["sitk"] = runner.peer(dataset, "load-sitk", "SimpleITK series load")
    pair("DICOM series load (loadDicomSeries)", "load", "pydicom")
    pair("DICOM series load (loadDicomSeries)", "load", "sitk")
    pair("DICOM to ready scene, device path", "scene-GPU", "pydicom")
    pair("DICOM to ready scene, host path", "scene-CPU", "pydicom")
    pair("volume pipeline alone, device path", "scene-GPU:pipeline", None)
    pair("volume pipeline alone, host path", "scene-CPU:pipeline", None)

    for step in STEPS:
        for device, path in (("CPU", "host"), ("GPU", "device")):
            rows[f"rc-{device}-{step}"] = runner.ours(dataset, "render", f"ray casting, {path} path, step {step}",
                                                      device=device, renderer=0, step=step)
        if not args.skip_peers:
            # The peers sample at exactly the distance our rows resolved the step name to.
            ours = next((rows[f"rc-{d}-{step}"] for d in ("CPU", "GPU") if "error" not in rows[f"rc-{d}-{step}"]),
                        None)
            distance = repr(ours["step"]) if ours else step
            rows[f"vtk-fixed-{step}"] = runner.peer(dataset, "vtk", f"VTK fixed-point ray caster, step {step}",
                                                    mapper="fixed", step=distance)
            rows[f"vtk-gpu-{step}"] = runner.peer(dataset, "vtk", f"VTK GPU ray caster (Mesa), step {step}",
                                                  mapper="gpu", step=distance)
        pair(f"ray casting, host path, step {step}", f"rc-CPU-{step}", f"vtk-fixed-{step}")
        pair(f"ray casting, device path, step {step}", f"rc-GPU-{step}", f"vtk-fixed-{step}")
        pair(f"ray casting, device path, step {step}", f"rc-GPU-{step}", f"vtk-gpu-{step}")

    if not args.skip_peers and mitsuba_variant:
        extra = {"medium": medium} if medium else {}
        rows["mitsuba"] = runner.peer(dataset, "mitsuba", f"Mitsuba 3 volpath ({mitsuba_variant})",
                                      variant=mitsuba_variant, **extra)
    for device, path in (("CPU", "host"), ("GPU", "device")):
        rows[f"real-{device}"] = runner.ours(dataset, "render", f"realistic renderer, {path} path", device=device,
                                             renderer=1, step="default")
        pair(f"realistic renderer, {path} path", f"real-{device}", "mitsuba", kind="paths")
    return rows, pairs


def choose_mitsuba_variant(runner, dataset, medium):
    """The fastest Mitsuba variant that works here, on this data at a quarter of the film."""
    probes = {}
    film = (max(runner.args.width // 4, 32), max(runner.args.height // 4, 24))
    extra = {"medium": medium} if medium else {}
    for variant in MITSUBA_VARIANTS:
        probes[variant] = runner.peer(dataset, "mitsuba", f"Mitsuba probe ({variant}, {film[0]} x {film[1]})",
                                      film=film, variant=variant, **extra)
    working = {v: r["paths_per_s"] for v, r in probes.items() if "error" not in r}
    return (max(working, key=working.get) if working else None), probes


def run_bvh(args):
    """bvh_bench: our host BVH traversal against Embree's single-ray query, one thread each."""
    if not BVH_BINARY.exists():
        return {"error": f"{BVH_BINARY} is missing"}
    out = RESULTS / f"bvh-{args.stamp}.json"
    rays = "20000" if args.quick else "500000"
    done = subprocess.run([str(BVH_BINARY), "--rays", rays, "--json", str(out)], capture_output=True, text=True)
    if done.returncode != 0 or not out.exists():
        return {"error": (done.stderr or done.stdout).strip()[-400:]}
    rows = json.loads(out.read_text())
    out.unlink()
    return {"rows": rows}


def bvh_table(bvh):
    if not bvh:
        return []
    out = ["", "== BVH traversal, one thread: rays per second, ours against Embree's rtcIntersect1 =="]
    if "error" in bvh:
        return out + [f"  failed: {bvh['error']}"]
    out.append(f"{'mesh':<30} {'triangles':>10} {'ours Mrays/s':>13} {'Embree Mrays/s':>15} {'ours/Embree':>12}")
    for r in bvh["rows"]:
        out.append(f"{r['mesh']:<30} {r['triangles']:>10} {r['ours_mrays_per_s']:>13.2f} "
                   f"{r['embree_mrays_per_s']:>15.2f} {r['ratio']:>12.2f}")
    return out


# ---------------------------------------------------------------- the table

def lookup(rows, key):
    """A row, or the pipeline figure of a scene row for 'scene-X:pipeline'."""
    if key is None:
        return None
    base, _, part = key.partition(":")
    row = rows.get(base)
    if row is None or "error" in row or not part:
        return row
    return dict(row, median_ms=row.get("pipeline_ms"), peer="", derived=part)


def peer_name(row):
    if row is None:
        return "-"
    name = row.get("peer", "?").replace("VTK vtkFixedPointVolumeRayCastMapper", "VTK fixed-point (CPU)")
    name = name.replace("VTK vtkGPUVolumeRayCastMapper", "VTK GPU (Mesa llvmpipe)")
    if row.get("variant"):
        name += f" {row['variant']}"
    return name


def passes_text(row):
    if row is None or "error" in row:
        return "-"
    mark = "*" if row["passes"] < row["passes_planned"] else ""
    return f"{row['passes']}{mark}"


def ms_text(row):
    if row is None:
        return "-"
    if "error" in row:
        return "failed"
    value = row.get("median_ms")
    return "-" if value is None else (f"{value:.0f}" if value >= 100 else f"{value:.1f}")


def rss_text(row):
    return "-" if row is None or "error" in row else f"{row['peak_rss_mib']:.0f}"


def ratio_of(ours, peer):
    if not ours or not peer or "error" in ours or "error" in peer:
        return None
    if ours.get("median_ms") is None or not peer.get("median_ms"):
        return None
    return ours["median_ms"] / peer["median_ms"]


def cores_used(rows):
    """Median CPU/wall of our and the peers' render rows: near 1 on 2 cores means other load."""
    ours, peers = [], []
    for key, row in rows.items():
        if not key.startswith(("rc-", "vtk-")) or "error" in row or not row.get("cpu_median_ms"):
            continue
        (ours if row.get("suite") == "zendral" else peers).append(row["cpu_median_ms"] / row["median_ms"])
    if not ours or not peers:
        return None
    return statistics.median(ours), statistics.median(peers)


def render_table(results):
    out = []
    header = (f"{'row':<48} {'ours ms':>9}  {'peer':<34} {'peer ms':>9}  {'ours/peer':>9}  "
              f"{'passes':>9}  {'peak RSS MiB':>13}")
    for data in results["datasets"]:
        rows = data["rows"]
        info = data.get("volume", {})
        out.append("")
        out.append(f"== {data['name']}: {info.get('resolution', '?')} voxels, spacing {info.get('spacing_mm', '?')} mm, "
                   f"film {results['config']['width']} x {results['config']['height']} ==")
        out.append(header)
        out.append("-" * len(header))
        for p in data["pairs"]:
            ours, peer = lookup(rows, p["ours"]), lookup(rows, p["peer"])
            ratio = ratio_of(ours, peer)
            ratio_text = "-" if ratio is None else f"{ratio:.2f}x"
            peer_label = peer_name(peer) if p["peer"] else "(no peer)"
            rss = f"{rss_text(ours)} / {rss_text(peer)}" if p["peer"] else rss_text(ours)
            passes = f"{passes_text(ours)}/{passes_text(peer)}" if p["peer"] else passes_text(ours)
            out.append(f"{p['row']:<48} {ms_text(ours):>9}  {peer_label:<34} {ms_text(peer):>9}  {ratio_text:>9}  "
                       f"{passes:>9}  {rss:>13}")
        for note in data["notes"]:
            out.append(f"  note: {note}")
        usage = cores_used(rows)
        if usage:
            out.append(f"  note: cores in use during the timed passes (CPU time / wall time, median over the "
                       f"multi-threaded rows): ours {usage[0]:.2f}, peers {usage[1]:.2f} of "
                       f"{results['machine'].get('cores', '?')}")
    out.append("")
    out.extend(bvh_table(results.get("bvh")))
    out.append("")
    out.append("ours/peer: median time ratio (below 1: ours is faster). For the realistic rows it is also the "
               "inverse ratio of paths per second.")
    budget = results["config"]["budget"]
    out.append(f"passes: timed passes ours/peer after {results['config']['warmup']} warm-up pass(es); * = fewer than "
               f"the planned {results['config']['passes']}"
               + (f", cut to fit the per-row budget of {budget:g} s of timed passes." if budget > 0 else "."))
    out.append("realistic rows: one path per pixel per pass for both (Mitsuba renders 1 spp per pass).")
    out.append("The JSON also holds each row's process CPU time per pass (cpu_median_ms): far below wall time x "
               "threads means the row waited for a core (other load) or ran on one thread.")
    if results.get("targets"):
        out.append("")
        out.append("Performance targets (reported, never enforced):")
        for t in results["targets"]:
            value = "n/a" if t["value"] is None else f"{t['value']:.2f}"
            verdict = "not measured" if t["met"] is None else ("met" if t["met"] else "missed")
            out.append(f"  {t['name']:<86} {value:>6}  (goal {t['goal']})  {verdict}")
    return "\n".join(out)


def raycaster_in_disguise(row):
    return bool(row) and "error" not in row and row.get("same_image_as_raycaster") is True


def notes_for(rows, pairs):
    notes = []
    for device, path in (("CPU", "host"), ("GPU", "device")):
        if raycaster_in_disguise(rows.get(f"real-{device}")):
            notes.append(f"the realistic renderer's {path} path makes the ray caster's image (same first pass): "
                         "its row times the ray caster at the default step, not a path tracer")
    gpu = next((r for k, r in rows.items() if k.startswith("vtk-gpu") and "error" not in r), None)
    if gpu:
        notes.append(f"VTK GPU mapper: {gpu.get('opengl', {}).get('OpenGL renderer string', '?')}, "
                     f"{gpu.get('opengl', {}).get('OpenGL version string', '?')} (software OpenGL on the 2 cores)")
    else:
        failed = next((r for k, r in rows.items() if k.startswith("vtk-gpu")), None)
        if failed:
            notes.append(f"VTK GPU mapper did not run: {failed.get('error')}")
    for key, row in rows.items():
        if row and "error" in row:
            notes.append(f"{key} failed: {row['error']}")
    return notes


def evaluate_targets(results, quick):
    if quick:
        return []
    by_key = {d["key"]: d["rows"] for d in results["datasets"]}
    phantom, ct = by_key.get("phantom512", {}), by_key.get("ct", {})
    targets = []

    def add(name, value, goal, met):
        targets.append({"name": name, "value": value, "goal": goal, "met": met})

    for data_key, rows in (("real CT", ct), ("phantom", phantom)):
        for step in ("default", "voxel", "half"):
            r = ratio_of(rows.get(f"rc-GPU-{step}"), rows.get(f"vtk-fixed-{step}"))
            add(f"ray casting, device path, step {step}, {data_key}: ours/VTK fixed-point", r, "<= 0.5",
                None if r is None else r <= 0.5)
    r = ratio_of(phantom.get("rc-CPU-voxel"), phantom.get("vtk-fixed-voxel"))
    add("ray casting, host path, step = voxel, phantom 512x512x256: ours/VTK fixed-point", r, "<= 1.0",
        None if r is None else r <= 1.0)
    for data_key, rows in (("phantom", phantom), ("real CT", ct)):
        for device, path in (("GPU", "device"), ("CPU", "host")):
            ours, peer = rows.get(f"real-{device}"), rows.get("mitsuba")
            value = None
            if ours and peer and "error" not in ours and "error" not in peer:
                value = ours["paths_per_s"] / peer["paths_per_s"]
            # A pass that is the ray caster's traces no paths: its ratio is shown, not judged.
            met = None if value is None or raycaster_in_disguise(ours) else value >= 1.0
            suffix = " (ray caster's pass)" if raycaster_in_disguise(ours) else ""
            add(f"realistic renderer, {path} path, {data_key}: paths/s ours/Mitsuba{suffix}", value, ">= 1.0", met)
    for row in results.get("bvh", {}).get("rows", []):
        add(f"BVH traversal, {row['mesh']}: rays/s ours/Embree single-ray", row["ratio"], ">= 0.5",
            row["ratio"] >= 0.5)
    r = ratio_of(ct.get("scene-GPU"), ct.get("pydicom"))
    add("DICOM load of the real CT to a ready scene (device path): ours/pydicom+NumPy", r, "<= 1.0",
        None if r is None else r <= 1.0)
    scene = ct.get("scene-GPU")
    value = None
    if scene and "error" not in scene and scene.get("float_volume_mib"):
        value = scene["peak_rss_mib"] / scene["float_volume_mib"]
    add("peak RSS of that load / float volume (real CT)", value, "<= 2.5", None if value is None else value <= 2.5)
    return targets


# ---------------------------------------------------------------- machine

def source_state():
    """The commit the bench was built from, and how many files differ from it."""
    def git(*arguments):
        try:
            return subprocess.run(["git", *arguments], cwd=ROOT, capture_output=True, text=True,
                                  timeout=60).stdout.strip()
        except (OSError, subprocess.TimeoutExpired):
            return ""
    status = git("status", "--porcelain", "--untracked-files=no")
    return {"commit": git("rev-parse", "--short", "HEAD") or None,
            "modified_files": len(status.splitlines()) if status else 0}


def headline(results):
    source = results.get("source", {})
    return (f"Zendral bench {results['date']} on {results['machine'].get('cpu', '?')}, "
            f"{results['machine']['cores']} cores, {results['machine'].get('memory_gib', '?')} GiB; "
            f"run took {results['duration_s']:.0f} s; load average {results['load_average_start'][0]:.2f} at "
            f"the start, {results['load_average_end'][0]:.2f} at the end; source {source.get('commit')} "
            f"with {source.get('modified_files')} modified files")


def machine():
    info = {"platform": platform.platform(), "python": platform.python_version(), "cores": os.cpu_count()}
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                info["cpu"] = line.split(":", 1)[1].strip()
                break
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal"):
                info["memory_gib"] = round(int(line.split()[1]) / 2**20, 1)
                break
    except OSError:
        pass
    return info


def main(argv=None):
    parser = argparse.ArgumentParser(description="Zendral against its peers, same data, same run.")
    parser.add_argument("--quick", action="store_true",
                        help="a 64 x 64 x 32 phantom, a 128 x 96 film and 2 passes: checks that the bench runs")
    parser.add_argument("--datasets", default=None, help="comma list of ct, phantom (default: both; quick: phantom)")
    parser.add_argument("--width", type=int, default=None)
    parser.add_argument("--height", type=int, default=None)
    parser.add_argument("--passes", type=int, default=None, help="timed passes per row (default 10; quick 2)")
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--budget", type=float, default=None,
                        help="seconds of timed passes per row before the pass count is cut (default 30; quick: none)")
    parser.add_argument("--skip-peers", action="store_true", help="our rows only")
    parser.add_argument("--images", action="store_true", help="keep every renderer's last image in bench/results/")
    parser.add_argument("--table", metavar="JSON", help="print the table of a stored run and stop")
    args = parser.parse_args(argv)
    if args.table:
        results = json.loads(pathlib.Path(args.table).read_text())
        print(headline(results) + "\n" + render_table(results))
        return 0
    args.datasets = args.datasets or ("phantom" if args.quick else "ct,phantom")
    args.width = args.width or (128 if args.quick else 1024)
    args.height = args.height or (96 if args.quick else 768)
    args.passes = args.passes or (2 if args.quick else 10)
    args.budget = (0.0 if args.quick else 30.0) if args.budget is None else args.budget
    args.stamp = datetime.datetime.now().strftime("%Y%m%d-%H%M%S")

    if not BINARY.exists():
        print(f"bench/run.py: {BINARY} is missing: run `make bench` (it builds it)", file=sys.stderr)
        return 1
    RESULTS.mkdir(parents=True, exist_ok=True)
    started = time.perf_counter()
    results = {
        "date": datetime.datetime.now().isoformat(timespec="seconds"),
        "machine": machine(),
        "source": source_state(),
        "load_average_start": list(os.getloadavg()),
        "config": {"quick": args.quick, "width": args.width, "height": args.height, "passes": args.passes,
                   "warmup": args.warmup, "budget": args.budget, "transfer_function": TRANSFER_FUNCTION.name},
        "datasets": [],
    }
    runner = Runner(args)
    mitsuba_variant, probes = None, {}
    for dataset in datasets(args):
        medium, exported = (None, None) if args.skip_peers else runner.export_medium(dataset)
        if not args.skip_peers and not probes:
            mitsuba_variant, probes = choose_mitsuba_variant(runner, dataset, medium)
            results["mitsuba_probe"] = {"chosen": mitsuba_variant, "rows": probes}
        rows, pairs = run_dataset(runner, dataset, args, mitsuba_variant, medium)
        if exported:
            rows["medium-export"] = exported
        if medium:
            shutil.rmtree(medium.parent, ignore_errors=True)   # hundreds of MiB, rebuilt on every run
        notes = notes_for(rows, pairs)
        if probes:
            speeds = ", ".join(f"{v} {r['paths_per_s']:.0f} paths/s" if "error" not in r else f"{v} failed"
                               for v, r in probes.items())
            film = next((f"{r['width']} x {r['height']}" for r in probes.values() if "width" in r), "a small film")
            notes.append(f"Mitsuba variant {mitsuba_variant} chosen by a {film} probe on the first data set "
                         f"({speeds}); volpath, max_depth 512, rr_depth 3 (as our path tracer), "
                         "one sample per pixel per pass")
        if not args.skip_peers:
            notes.append("Mitsuba renders " + ("the medium exported by zendral_bench (the realistic renderer's "
                                               "extinction and albedo at every voxel, its lights)" if medium else
                                               "a medium derived from the transfer function (the export failed)"))
        load = rows.get("load", {})
        results["datasets"].append({
            "key": dataset["key"], "name": dataset["name"], "path": str(dataset["path"]),
            "volume": {"resolution": load.get("resolution"), "spacing_mm": [round(s, 4) for s in load.get("spacing_mm", [])]},
            "rows": rows, "pairs": pairs, "notes": notes,
        })
    if not args.skip_peers:
        results["bvh"] = run_bvh(args)
    results["targets"] = evaluate_targets(results, args.quick)
    results["load_average_end"] = list(os.getloadavg())
    results["duration_s"] = round(time.perf_counter() - started, 1)

    text = headline(results) + "\n" + render_table(results) + "\n"
    print(text)
    name = f"bench-{args.stamp}{'-quick' if args.quick else ''}"
    (RESULTS / f"{name}.json").write_text(json.dumps(results, indent=1) + "\n")
    (RESULTS / f"{name}.txt").write_text(text)
    shutil.copyfile(RESULTS / f"{name}.json", RESULTS / "latest.json")
    print(f"results: {RESULTS / (name + '.json')} (and .txt)", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
